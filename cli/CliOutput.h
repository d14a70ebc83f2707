#pragma once

#include <string>

// The terminal side of the headless client. Diagnostics go to standard
// output, which the launch sends into the log; the events the user (or a
// test) reads go to a copy of the original standard output, one line each.
class CliOutput {
 public:
  // The descriptor that event lines are written to (a dup of the original
  // standard output, kept before the log takes descriptor 1).
  static void setDescriptor(int fd);
  static int descriptor();

  // Writes the text and a line feed in one go; the text is UTF-8.
  static void line(const std::string& text);

  // While a prompt is on the terminal, the lines (with their line feed) go
  // through this writer instead, which keeps the prompt below them;
  // nullptr writes them straight.
  using Writer = void (*)(const std::string& lineWithFeed);
  static void setWriter(Writer writer);

  // Writes all of the text to the descriptor; a reader that went away
  // leaves nobody to tell.
  static void writeAll(int fd, const std::string& text);

  // Text from the network or the core (Windows-1252) made fit for one line
  // of a terminal: UTF-8, a line break shown as "\n", other control bytes
  // (C0, DEL and the C1 bytes that Windows-1252 leaves undefined, which
  // could move the cursor or rewrite the screen) shown as "?".
  static std::string shown(const char* latin1);
  static std::string shown(const std::string& latin1) { return shown(latin1.c_str()); }

  // A local path, in the file system's bytes (UTF-8), made fit for one line
  // the same way: control characters, C1 ones included, shown as "?".
  static std::string shownPath(const char* path);
  static std::string shownPath(const std::string& path) { return shownPath(path.c_str()); }

  // The head, a space and the shown text; only the head when the text is
  // empty, so that no line ends in a space.
  static std::string withText(const std::string& head, const char* latin1);

  // A typed UTF-8 text in Windows-1252 for the core; characters beyond it
  // become "?", bytes that are no UTF-8 are kept as they are.
  static std::string typed(const std::string& utf8);
};
