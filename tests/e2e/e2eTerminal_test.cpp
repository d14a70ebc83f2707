// vexlin-cli at a terminal: the prompt, line editing, the history, the
// event lines above the prompt, and the two ways of leaving. The program
// runs under a pseudo-terminal; plain-line input is what the other
// end-to-end tests use.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

#include <cerrno>

#include "e2eKit.h"

namespace e2e {
namespace {

// vexlin-cli on the child side of a pseudo-terminal, with its own profile.
class TerminalPeer {
 public:
  explicit TerminalPeer(const fs::path& profile) {
    fs::create_directories(profile / "home");
    std::string data = (profile / "data").string();
    std::string home = (profile / "home").string();
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      execl(kCliBinary.c_str(), "vexlin-cli", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~TerminalPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  bool type(const std::string& keys) {
    return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Reads until everything printed so far holds the text `count` times.
  bool waitFor(const std::string& text, size_t count = 1) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (occurrences(text) < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
        ADD_FAILURE() << "no \"" << text << "\" x" << count << " in:\n" << printed_;
        return false;
      }
    }
    return true;
  }

  size_t occurrences(const std::string& text) const {
    size_t count = 0;
    for (size_t at = printed_.find(text); at != std::string::npos; at = printed_.find(text, at + 1))
      count++;
    return count;
  }

  // The exit code once the program ended by itself, -1 otherwise.
  int waitExit() {
    for (int i = 0; i < kWaitMs / 50; i++) {
      // The terminal must not fill up while it leaves; once the program has
      // closed it, reading returns at once, so the wait is a sleep.
      if (!readSome(50)) usleep(50 * 1000);
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        // What it wrote last may still wait in the terminal.
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  const std::string& printed() const { return printed_; }

 private:
  // Reads what is ready until nothing more comes within a moment.
  void drain() {
    for (int rounds = 0; rounds < 1000; rounds++) {
      pollfd watched = {master_, POLLIN, 0};
      if (poll(&watched, 1, 50) <= 0) return;
      char buffer[4096];
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return;
      printed_.append(buffer, static_cast<size_t>(got));
    }
  }

  bool readSome(int timeoutMs) {
    pollfd watched = {master_, POLLIN, 0};
    int ready = poll(&watched, 1, timeoutMs);
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // the child side closed
    printed_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string printed_;
};

const char kPrompt[] = "vexlin> ";
const char kGetHelp[] = "help get N [LOCALPATH | -to FOLDER] - download result N";

TEST(TerminalTest, TypedLinesAreEditedAndRemembered) {
  ScratchFolder scratch;
  TerminalPeer peer(scratch.path() / "alice");
  ASSERT_TRUE(peer.started());
  // The event line goes above the prompt, which is drawn again below it.
  ASSERT_TRUE(peer.waitFor(std::string("\r\033[Kready\r\n") + kPrompt));

  // A wrong letter, taken back before Return.
  ASSERT_TRUE(peer.type("help gex"));
  ASSERT_TRUE(peer.waitFor("help gex"));
  ASSERT_TRUE(
      peer.type("\x7f"
                "t\r"));
  ASSERT_TRUE(peer.waitFor(kGetHelp));
  EXPECT_EQ(peer.occurrences("error unknown"), 0u) << peer.printed();

  // The up arrow brings the line back; Return runs it again.
  ASSERT_TRUE(peer.waitFor(kPrompt, 3));
  ASSERT_TRUE(peer.type("\033[A"));
  // Once in the answer, once brought back.
  ASSERT_TRUE(peer.waitFor("help get", 2));
  ASSERT_TRUE(peer.type("\r"));
  ASSERT_TRUE(peer.waitFor(kGetHelp, 2));

  ASSERT_TRUE(peer.type("quit\r"));
  EXPECT_EQ(peer.waitExit(), 0) << peer.printed();
  EXPECT_EQ(peer.occurrences("stopped"), 1u) << peer.printed();
}

// "quit" and the end of the input (Control-D on an empty line) both save
// and leave, and give the terminal back without a prompt on it.
TEST(TerminalTest, QuitAndTheEndOfInputLeaveInOrder) {
  for (const char* ending : {"quit\r", "\x04"}) {
    SCOPED_TRACE(ending[0] == 'q' ? "quit" : "Control-D");
    ScratchFolder scratch;
    TerminalPeer peer(scratch.path() / "alice");
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(peer.waitFor(kPrompt, 2));
    ASSERT_TRUE(peer.type(ending));
    EXPECT_EQ(peer.waitExit(), 0) << peer.printed();
    const std::string& printed = peer.printed();
    const std::string last = "\r\033[Kstopped\r\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
  }
}

}  // namespace
}  // namespace e2e
