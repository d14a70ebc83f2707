// vexlin-cli: the core without windows, driven by commands on standard
// input, printing every event as a line on the original standard output.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "CliClient.h"
#include "CliCommands.h"
#include "CliInput.h"
#include "CliOutput.h"
#include "vxFolders.h"
#include "vxPollRunLoop.h"
#include "vxInformationOption.h"

namespace {

// The terminal keeps its own copy of standard output, so that the launch
// can send descriptor 1 into the log.
int keepTerminal() {
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    perror("Could not keep the terminal");
    return STDERR_FILENO;
  }
  return fd;
}

// SIGINT, SIGTERM and SIGHUP (the terminal went away) end the run the way
// "quit" does, so that the queue, the settings and the shares are saved.
// They are blocked before the launch, so that one that comes while it runs
// waits for the loop, and so that every thread started later inherits the
// mask and none of them takes the default action.
int watchQuitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    perror("sigprocmask");
    return -1;
  }
  int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) perror("signalfd");
  return fd;
}

const char kUsage[] =
    "usage: vexlin-cli [HUB-ADDRESS]...\n"
    "       vexlin-cli --help | --version\n"
    "Connects to each hub address (host or host:port; an encrypted hub as\n"
    "vxhubs://host[:port], with /?kp=SHA256/... for the keyprint its\n"
    "certificate must have) and reads commands from\n"
    "standard input, one a line; \"help\" lists them. Every event is printed\n"
    "as a line on standard output.\n";


}  // namespace

int main(int argc, char** argv) {
  if (answeredInformationOption(argc, argv, "vexlin-cli", kUsage)) return 0;
  signal(SIGPIPE, SIG_IGN);
  CliOutput::setDescriptor(keepTerminal());
  int signals = watchQuitSignals();
  vxStartup();

  vxPollRunLoop loop;
  CliClient client(&loop);
  client.start();
  CliCommands commands(&client);
  CliInput input(
      &loop, STDIN_FILENO, [&commands](const std::string& line) { commands.run(line); },
      [&client] { client.quit(); }, CliOutput::descriptor());

  vxRunLoop::WatchHandle signalWatch;
  if (signals >= 0) {
    signalWatch = loop.watch(signals, vxRunLoop::kReadable, [&client, signals](int) {
      signalfd_siginfo info;
      if (read(signals, &info, sizeof info) > 0) client.quit();
    });
  }

  CliOutput::line("ready");
  for (int i = 1; i < argc; i++) commands.connectTo(argv[i]);
  int status = loop.run();

  input.stop();
  signalWatch.remove();
  if (signals >= 0) close(signals);
  client.shutDown();
  CliOutput::line("stopped");
  return status;
}
