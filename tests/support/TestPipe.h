#pragma once

#include <unistd.h>

// A pipe closed at the end of the test; both ends are -1 when pipe(2)
// failed, which a test checks before it writes.
struct TestPipe {
  int read = -1;
  int write = -1;
  TestPipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~TestPipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;
};
