#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "vxRunLoop.h"

// Reads commands from a descriptor (standard input) through the run loop,
// one per line, so that typing never blocks the poll. The end of the input
// means the user is done.
//
// When the input and the output are both a terminal, the lines are typed at
// a prompt, with line editing and a history (libedit, one character at a
// time as the loop sees it arrive); the lines printed meanwhile appear above
// the prompt, which is drawn again below them. Otherwise (a script, a pipe,
// a test) the input is read as plain lines.
class CliInput {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using EndHandler = std::function<void()>;

  // Lines longer than this are refused whole.
  static constexpr size_t maxLineLength = 65536;

  static constexpr const char* prompt = "vexlin> ";

  // terminalOut is where the event lines go; it is where the prompt is
  // drawn, when both it and fd are a terminal.
  CliInput(vxRunLoop* loop, int fd, LineHandler onLine, EndHandler onEnd, int terminalOut = -1);
  ~CliInput();
  CliInput(const CliInput&) = delete;
  CliInput& operator=(const CliInput&) = delete;

  // Stops watching, and gives the terminal back as it was; no handler is
  // called afterwards.
  void stop();

  bool isEditing() const { return editing; }

 private:
  void readAvailable();
  void deliverLines();

  bool startEditing(int terminalOut);
  void stopEditing();
  static void lineTyped(char* line);
  static void printAbovePrompt(const std::string& lineWithFeed);

  vxRunLoop* loop;
  int fd;
  LineHandler onLine;
  EndHandler onEnd;
  vxRunLoop::WatchHandle watch;
  std::string pending;
  bool discarding = false;

  bool editing = false;
  int editOut = -1;
  FILE* editInStream = nullptr;
  FILE* editOutStream = nullptr;
  // A typed line is being run: its answers follow the line, and the prompt
  // comes back after them.
  bool runningTypedLine = false;
};
