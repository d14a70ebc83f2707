#include "CliInput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <editline/readline.h>
#include <fcntl.h>
#include <unistd.h>

#include "CliOutput.h"

namespace {
// libedit's line reader is one per process.
CliInput* editingInput = nullptr;

// A stream of its own on a copy of the descriptor, so that closing it
// leaves the descriptor open.
FILE* streamOn(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    perror("Could not copy the terminal");
    return nullptr;
  }
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) {
    perror("Could not open the terminal");
    close(copy);
  }
  return stream;
}
}  // namespace

CliInput::CliInput(vxRunLoop* runLoop, int descriptor, LineHandler lineHandler,
                   EndHandler endHandler, int terminalOut)
    : loop(runLoop), fd(descriptor), onLine(std::move(lineHandler)), onEnd(std::move(endHandler)) {
  bool terminal = terminalOut >= 0 && isatty(fd) == 1 && isatty(terminalOut) == 1;
  if (terminal && editingInput == nullptr) editing = startEditing(terminalOut);
  watch = loop->watch(fd, vxRunLoop::kReadable, [this](int) {
    if (editing) {
      rl_callback_read_char();
    } else {
      readAvailable();
    }
  });
}

CliInput::~CliInput() { stop(); }

void CliInput::stop() {
  watch.remove();
  if (editing) stopEditing();
}

bool CliInput::startEditing(int terminalOut) {
  editInStream = streamOn(fd, "r");
  editOutStream = streamOn(terminalOut, "w");
  if (editInStream == nullptr || editOutStream == nullptr) {
    if (editInStream != nullptr) fclose(editInStream);
    if (editOutStream != nullptr) fclose(editOutStream);
    editInStream = editOutStream = nullptr;
    return false;
  }
  editOut = terminalOut;
  editingInput = this;
  rl_instream = editInStream;
  rl_outstream = editOutStream;
  using_history();
  rl_callback_handler_install(prompt, &CliInput::lineTyped);
  CliOutput::setWriter(&CliInput::printAbovePrompt);
  return true;
}

void CliInput::stopEditing() {
  editing = false;
  CliOutput::setWriter(nullptr);
  rl_callback_handler_remove();
  clear_history();
  // The prompt's line is left empty for what is printed after.
  CliOutput::writeAll(editOut, "\r\033[K");
  rl_instream = nullptr;
  rl_outstream = nullptr;
  fclose(editInStream);
  fclose(editOutStream);
  editInStream = editOutStream = nullptr;
  editingInput = nullptr;
}

void CliInput::lineTyped(char* line) {
  CliInput* input = editingInput;
  if (input == nullptr) {
    free(line);
    return;
  }
  if (line == nullptr) {
    // The end of the input (Control-D on an empty line).
    input->stop();
    input->onEnd();
    return;
  }
  if (line[0] != '\0') add_history(line);
  std::string typed(line);
  free(line);
  input->runningTypedLine = true;
  if (typed.size() > maxLineLength) {
    CliOutput::line("error line too long");
  } else {
    input->onLine(typed);
  }
  // The handler may have stopped the input. libedit leaves the terminal
  // as it found it after a line: ask for the next one.
  if (editingInput != input) return;
  input->runningTypedLine = false;
  rl_callback_handler_install(prompt, &CliInput::lineTyped);
}

void CliInput::printAbovePrompt(const std::string& lineWithFeed) {
  CliInput* input = editingInput;
  if (input == nullptr) return;
  if (input->runningTypedLine) {
    CliOutput::writeAll(input->editOut, lineWithFeed);
    return;
  }
  // Over the prompt's line, then the prompt and what was typed again.
  CliOutput::writeAll(input->editOut, "\r\033[K" + lineWithFeed);
  rl_forced_update_display();
}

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
  for (size_t end = pending.find('\n'); end != std::string::npos && watch;
       end = pending.find('\n', start)) {
    if (!discarding) onLine(pending.substr(start, end - start));
    discarding = false;
    start = end + 1;
  }
  pending.erase(0, start);
  if (pending.size() > maxLineLength) {
    if (!discarding) CliOutput::line("error line too long");
    discarding = true;
    pending.clear();
  }
}
