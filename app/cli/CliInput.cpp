/*
 * Turns the bytes of a descriptor into lines for a handler. The run loop's watch calls
 * readAvailable, which adds one read to pending; deliverLines cuts that at line feeds and keeps
 * the unfinished rest for the next read. End of input or a read error stops the watch and calls
 * the end handler.
 */
#include "CliInput.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "CliOutput.h"

CliInput::CliInput(vxRunLoop* runLoop, int descriptor, LineHandler lineHandler,
                   EndHandler endHandler)
    : loop(runLoop), fd(descriptor), onLine(std::move(lineHandler)), onEnd(std::move(endHandler)) {
  watch = loop->watch(fd, vxRunLoop::kReadable, [this](int) { readAvailable(); });
}

CliInput::~CliInput() { stop(); }

void CliInput::stop() { watch.remove(); }

void CliInput::readAvailable() {
  char buffer[8192];
  ssize_t got = read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    if (got < 0) perror("Reading commands");
    // A last line without its line feed still counts.
    if (!pending.empty() && !discarding) onLine(pending);
    pending.clear();
    stop();
    onEnd();
    return;
  }
  pending.append(buffer, static_cast<size_t>(got));
  deliverLines();
}

void CliInput::deliverLines() {
  size_t start = 0;
  // A handler may call stop(), which empties watch; the lines behind it are then not delivered.
  for (size_t end = pending.find('\n'); end != std::string::npos && watch;
       end = pending.find('\n', start)) {
    if (!discarding) onLine(pending.substr(start, end - start));
    discarding = false;
    start = end + 1;
  }
  pending.erase(0, start);
  if (pending.size() > maxLineLength) {
    if (!discarding) CliOutput::line("error line too long");
    // The line's remaining bytes are yet to arrive: the flag drops them up to the next line feed
    // and keeps the error from being printed again.
    discarding = true;
    pending.clear();
  }
}
