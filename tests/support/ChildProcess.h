#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A program started by a test: its standard output (and, on request, its
// standard input) is a pipe to the test; standard error goes where the
// test's own goes. The destructor stops a process that is still running,
// so that no test leaves one behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (not counting argv[0]). `env` holds
  // "NAME=value" entries that are added to, or replace, the test's own
  // environment. False, with a line on stderr, when it cannot start.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, bool withStdin = false);

  // The next line of standard output without its newline; false when none
  // is complete within `timeoutMs` or the output ended.
  bool readLine(std::string& line, int timeoutMs);
  // Reads lines until one contains `text` and returns that line in `line`.
  bool waitForLine(const std::string& text, std::string& line, int timeoutMs);

  bool writeStdin(const std::string& text);
  void closeStdin();

  // The exit code, 128 + the signal number for a process a signal ended,
  // or -1 when it is still running after `timeoutMs`.
  int waitExit(int timeoutMs);
  // SIGTERM, then SIGKILL after `graceMs`; returns as waitExit does.
  int stop(int graceMs = 3000);

  pid_t pid() const { return pid_; }
  bool isRunning() const { return pid_ > 0 && !exited_; }

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int stdinFd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string pending_;
};
