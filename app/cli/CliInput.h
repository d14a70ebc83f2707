#pragma once

#include <functional>
#include <string>

#include "vxRunLoop.h"

// Reads commands from a descriptor (standard input) through the run loop,
// one per line, so that typing never blocks the poll. The end of the input
// means the user is done.
class CliInput {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using EndHandler = std::function<void()>;

  // Lines longer than this are refused whole.
  static constexpr size_t maxLineLength = 65536;

  CliInput(vxRunLoop* loop, int fd, LineHandler onLine, EndHandler onEnd);
  ~CliInput();
  CliInput(const CliInput&) = delete;
  CliInput& operator=(const CliInput&) = delete;

  // Stops watching; no handler is called afterwards.
  void stop();

 private:
  void readAvailable();
  void deliverLines();

  vxRunLoop* loop;
  int fd;
  LineHandler onLine;
  EndHandler onEnd;
  vxRunLoop::WatchHandle watch;
  std::string pending;
  bool discarding = false;
};
