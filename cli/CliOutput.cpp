/*
 * Writes event lines to one process-wide destination, the writer if one is set and otherwise the
 * descriptor, and turns hub texts and paths into a form that stays on one line.
 */
#include "CliOutput.h"

#include <cerrno>

#include <unistd.h>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "vxLatin1.h"

namespace {
int outputFd = 1;
CliOutput::Writer writer = nullptr;
}  // namespace

void CliOutput::setDescriptor(int fd) { outputFd = fd; }

int CliOutput::descriptor() { return outputFd; }

void CliOutput::setWriter(Writer newWriter) { writer = newWriter; }

void CliOutput::line(const std::string& text) {
  if (writer != nullptr) return writer(text + "\n");
  writeAll(outputFd, text + "\n");
}

// write may take only part of the text, so the loop goes on from where it stopped. An interrupted
// call is repeated; any other failure ends the loop, and the caller is not told.
void CliOutput::writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string CliOutput::shown(const char* latin1) {
  std::string safe;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; p++) {
    if (*p == '\n') {
      safe += "\\n";
    } else if (*p == '\r') {
      // A CR LF pair reads as one line break.
    } else if (*p < 0x20 || *p == 0x7F || (*p >= 0x80 && windows1252CodePoint(*p) < 0xA0)) {
      // Bytes from 0x80 to 0x9F can be printable in Windows-1252: 0x80 is the euro sign, U+20AC,
      // and is kept.
      safe += '?';
    } else {
      safe += static_cast<char>(*p);
    }
  }
  return std::string(kovOwned<char>(utf8FromWindows1252(safe.c_str())));
}

std::string CliOutput::shownPath(const char* path) {
  std::string safe;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++) {
    if (*p == '\n') {
      safe += "\\n";
    } else if (*p < 0x20 || *p == 0x7F) {
      safe += '?';
    } else if (*p == 0xC2 && p[1] >= 0x80 && p[1] < 0xA0) {
      safe += '?';  // a C1 control character in UTF-8
      // Skips the second byte, so the pair C2 85 gives a single "?". Reading p[1] stays within the
      // string, as the closing zero fails the range test.
      p++;
    } else {
      safe += static_cast<char>(*p);
    }
  }
  return safe;
}

std::string CliOutput::withText(const std::string& head, const char* latin1) {
  return latin1[0] != '\0' ? head + " " + shown(latin1) : head;
}

std::string CliOutput::typed(const std::string& utf8) {
  return std::string(kovOwned<char>(windows1252FromUtf8(utf8.c_str(), true)));
}
