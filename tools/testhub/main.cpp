#include <csignal>
#include <cstdio>
#include <string>

#include <signal.h>

#include "HubOptions.h"
#include "TestHub.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Blocks the stop signals outside the hub's wait, so that one arriving
// between two waits is not lost; fills `waitMask` with the mask to wait under.
bool installStopSignals(sigset_t& waitMask) {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
    perror("sigaction");
    return false;
  }
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) perror("signal");
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (sigprocmask(SIG_BLOCK, &stopSignals, &waitMask) != 0) {
    perror("sigprocmask");
    return false;
  }
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else: no socket is opened.
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      fputs(HubOptions::usage(), stdout);
      return 0;
    }
    if (flag == "--version") {
      printf("vexlin-testhub %s\n", VEXLIN_VERSION);
      return 0;
    }
  }
  HubOptions options;
  std::string error;
  if (!HubOptions::parse(argc, argv, options, error)) {
    fprintf(stderr, "vexlin-testhub: %s\n%s", error.c_str(), HubOptions::usage());
    return 2;
  }
  sigset_t waitMask;
  if (!installStopSignals(waitMask)) return 1;
  TestHub hub(std::move(options));
  if (!hub.start()) return 1;
  return hub.run(stopRequested, waitMask);
}
