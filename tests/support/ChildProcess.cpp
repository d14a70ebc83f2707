/*
 * Runs a program as a child of the test and talks to it over pipes. start() forks and executes it,
 * readLine() and waitForLine() draw its output through the buffer pending_, and waitExit() and
 * stop() collect its end. Waits with a timeout turn it into a deadline on the monotonic clock at
 * entry, so retries do not stretch them. The exit status is kept once collected, since a reaped
 * process cannot be waited for again.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0 because poll() takes a negative timeout as waiting without limit; with 0 it only
  // checks.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The test's environment with `overrides` applied, as "NAME=value" texts.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
  std::map<std::string, std::string> byName;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    // A name is listed only when first seen, so an override takes the place of the inherited
    // entry: A=1, B=2 with the override A=3 gives A=3, B=2.
    if (byName.count(name) == 0) order.push_back(name);
    byName[name] = entry;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) put(*entry);
  for (const std::string& entry : overrides) put(entry);
  std::vector<std::string> merged;
  for (const std::string& name : order) merged.push_back(byName[name]);
  return merged;
}

// The pointers lead into the strings of `texts`, which must outlive the result unchanged. execve()
// needs the closing null.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (isRunning()) stop();
  closeStdin();
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, bool withStdin) {
  int out[2];
  int in[2] = {-1, -1};
  // Close-on-exec keeps the test's ends out of the started program: with a copy of in[1] it would
  // never see the end of its own input. The copies dup2() makes do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || (withStdin && pipe2(in, O_CLOEXEC) != 0)) {
    perror("pipe2");
    return false;
  }
  // Checked before the fork, because a failing execve() shows only as exit code 127 after start()
  // has returned true.
  if (access(program.c_str(), X_OK) != 0) {
    fprintf(stderr, "cannot start %s: %s\n", program.c_str(), strerror(errno));
    close(out[0]);
    close(out[1]);
    if (withStdin) {
      close(in[0]);
      close(in[1]);
    }
    return false;
  }
  // The strings and arrays are built before the fork, so that the child need not allocate; another
  // thread may have held the heap's lock at that moment.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = mergedEnvironment(env);
  std::vector<char*> argvPointers = pointersTo(argv);
  std::vector<char*> envPointers = pointersTo(envp);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The child ends with the test process, even when a timeout kills the
    // test before it could stop its children.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (dup2(out[1], STDOUT_FILENO) < 0) _exit(127);
    if (withStdin && dup2(in[0], STDIN_FILENO) < 0) _exit(127);
    execve(program.c_str(), argvPointers.data(), envPointers.data());
    _exit(127);
  }
  // Saved at once, as the close() calls that follow may change errno.
  int failed = pid_ < 0 ? errno : 0;
  // While the parent held its own copy of the write end, reading would never reach the end of the
  // output.
  close(out[1]);
  if (withStdin) close(in[0]);
  if (failed != 0) {
    fprintf(stderr, "cannot start %s: %s\n", program.c_str(), strerror(failed));
    close(out[0]);
    if (withStdin) close(in[1]);
    pid_ = -1;
    return false;
  }
  stdoutFd_ = out[0];
  stdinFd_ = in[1];
  exited_ = false;
  return true;
}

bool ChildProcess::readLine(std::string& line, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    if (stdoutFd_ < 0) return false;
    pollfd ready{stdoutFd_, POLLIN, 0};
    int count = poll(&ready, 1, millisLeft(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    char chunk[4096];
    ssize_t got = read(stdoutFd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // The loop goes round once more and returns false at the check for a closed descriptor. A last
    // line without a newline stays in pending_ and is not handed out.
    if (got <= 0) {
      close(stdoutFd_);
      stdoutFd_ = -1;
      continue;
    }
    pending_.append(chunk, static_cast<size_t>(got));
  }
}

bool ChildProcess::waitForLine(const std::string& text, std::string& line, int timeoutMs) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Lines that do not match are consumed, so a later call cannot find them.
  while (readLine(line, millisLeft(deadline))) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool ChildProcess::writeStdin(const std::string& text) {
  size_t done = 0;
  while (stdinFd_ >= 0 && done < text.size()) {
    ssize_t wrote = write(stdinFd_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return done == text.size();
}

void ChildProcess::closeStdin() {
  if (stdinFd_ < 0) return;
  close(stdinFd_);
  stdinFd_ = -1;
}

int ChildProcess::waitExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_) {
    int status = 0;
    // waitpid() has no timeout of its own, so the child is polled about every 5 ms until the
    // deadline.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // Exit code 3 stays 3 and an end by SIGKILL (9) becomes 137, which leaves -1 free for a
      // timeout or an error.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      perror("waitpid");
      return -1;
    }
    if (millisLeft(deadline) == 0) return -1;
    usleep(5000);
  }
  return status_;
}

int ChildProcess::stop(int graceMs) {
  // This must come before kill(), which takes -1 as every process the test may signal.
  if (pid_ <= 0) return -1;
  if (exited_) return status_;
  if (kill(pid_, SIGTERM) != 0) perror("kill");
  int status = waitExit(graceMs);
  if (status >= 0) return status;
  if (kill(pid_, SIGKILL) != 0) perror("kill");
  // SIGKILL cannot be caught, but the process must still be reaped, here for at most 10 seconds.
  return waitExit(10000);
}
