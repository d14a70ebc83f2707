#pragma once

// Scaffolding of the hostile tests: a scripted hub that the test drives by
// hand, one vexlin-cli under attack with a profile of its own, and the
// checks every attack ends with: the client still answers a command (within
// kAnswerMs), its memory stays under a bound, and it wrote nothing outside
// its profile's data and download folders.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "../e2e/e2eKit.h"
#include "LoopbackPort.h"

namespace hostile {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long the client may take to answer a command during or after an
// attack. Idle it answers in milliseconds; a sanitizer build on a loaded
// two-core machine, still working off a flood, may take seconds. A stuck
// loop, or one blocked on a name server, takes far longer.
constexpr int kAnswerMs = 10000;

inline int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A hub on a free loopback port that does only what the test tells it.
class ScriptedHub {
 public:
  ScriptedHub() {
    unsigned short port = 0;
    listener_ = openLoopbackPort(4, &port);
    port_ = port;
  }
  ~ScriptedHub() {
    if (fd_ >= 0) ::close(fd_);
    if (listener_ >= 0) ::close(listener_);
  }
  ScriptedHub(const ScriptedHub&) = delete;
  ScriptedHub& operator=(const ScriptedHub&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // A small receive buffer, set before the client connects, makes a hub
  // that stops reading fill up quickly.
  void shrinkReceiveBuffer() {
    int bytes = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  bool accept(int timeoutMs = e2e::kWaitMs) {
    pollfd watch = {listener_, POLLIN, 0};
    if (poll(&watch, 1, timeoutMs) != 1) return false;
    fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd_ >= 0;
  }

  // The hub drops the client: it sees the connection close.
  void closeClient() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends what fits now; false once the connection is gone.
  bool sendSome(const std::string& text, size_t* sent) {
    *sent = 0;
    ssize_t done = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (done < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    *sent = static_cast<size_t>(done);
    return true;
  }

  bool sendAll(const std::string& text, int timeoutMs = 5000) {
    auto start = Clock::now();
    size_t offset = 0;
    while (offset < text.size()) {
      size_t sent = 0;
      if (!sendSome(text.substr(offset), &sent)) return false;
      offset += sent;
      if (offset == text.size()) break;
      if (millisecondsSince(start) > timeoutMs) return false;
      pollfd watch = {fd_, POLLOUT, 0};
      poll(&watch, 1, 50);
    }
    return true;
  }

  // Reads until the text has arrived; what came stays in received().
  bool waitFor(const std::string& text, int timeoutMs = e2e::kWaitMs) {
    auto start = Clock::now();
    while (received_.find(text) == std::string::npos) {
      if (millisecondsSince(start) > timeoutMs) return false;
      pollfd watch = {fd_, POLLIN, 0};
      if (poll(&watch, 1, 50) != 1) continue;
      char block[4096];
      ssize_t got = ::recv(fd_, block, sizeof block, 0);
      if (got <= 0 && !(got < 0 && errno == EAGAIN)) return false;
      if (got > 0) received_.append(block, static_cast<size_t>(got));
    }
    return true;
  }

  // Whether the client closed the connection within the time; reads and
  // forgets whatever comes before.
  bool waitClosed(int timeoutMs) {
    auto start = Clock::now();
    while (millisecondsSince(start) <= timeoutMs) {
      pollfd watch = {fd_, POLLIN, 0};
      if (poll(&watch, 1, 50) != 1) continue;
      char block[65536];
      ssize_t got = ::recv(fd_, block, sizeof block, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
    }
    return false;
  }

  // Whether the client has closed or reset the connection, found without
  // reading anything: a hub that never reads must not start now.
  bool closedByClient(int timeoutMs) {
    auto start = Clock::now();
    do {
      pollfd watch = {fd_, POLLRDHUP, 0};
      if (poll(&watch, 1, 20) == 1 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return true;
    } while (millisecondsSince(start) < timeoutMs);
    return false;
  }

  // The start of a login up to the point where the client asks for its
  // nick; the hub's lock asks for features.
  bool greet() {
    return accept() && sendAll("$Lock EXTENDEDPROTOCOLhostile Pk=hostile|$HubName Hostile|") &&
           waitFor("$ValidateNick ");
  }
  // The whole login: our "$Hello" lets the client in.
  bool login(const std::string& nick) {
    return greet() && sendAll("$Hello " + nick + "|") && waitFor("$MyINFO $ALL " + nick);
  }

  const std::string& received() const { return received_; }

 private:
  int listener_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::string received_;
};

// The resident memory of a process in kB, from /proc; 0 when unknown.
inline long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Every regular file under the folder, as paths relative to it.
// A walk that meets an entry the client removes meanwhile (a settings
// file's temporary, renamed into place) is cut short: it is walked again,
// so that a cut-short list never makes the client's files look new.
inline std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> found;
  for (int attempt = 0; attempt < 10; ++attempt) {
    found.clear();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::error_code typeError;
      // Lexically: a file the client renames meanwhile (a settings save's
      // ".tmp") must not throw out of the walk.
      if (it->is_regular_file(typeError))
        found.insert(it->path().lexically_relative(root).string());
    }
    if (!error) break;
  }
  return found;
}

// The client under attack, in a scratch folder of its own.
class Target {
 public:
  Target() : peer(scratch.path() / "target") {}

  // Starts the client as "victim", in active mode, sharing a few files
  // whose names contain "loot"; long names make every answer big.
  bool start() {
    fs::path share = scratch.path() / "Share";
    for (int i = 0; i < 6; i++)
      writeFile(share / ("loot " + std::to_string(i) + std::string(200, 'x') + ".txt"),
                e2e::randomBytes(100, i));
    filesBefore = filesUnder(scratch.path());
    // The sanitizers keep freed memory aside, which would hide the growth
    // that matters; a small quarantine keeps the figure honest.
    const char* asan = getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") +
                          ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
    return peer.start("victim", {}, {"ASAN_OPTIONS=" + options}) &&
           peer.command("set active on", "set active") &&
           peer.command("share " + share.string(), "shared Share");
  }

  // A command answered in time: the run loop is not stuck.
  bool answersWithin(int timeoutMs = kAnswerMs) {
    std::string word = "alive" + std::to_string(++probes);
    return peer.send("set description " + word) && peer.expect(word, nullptr, timeoutMs);
  }

  // The client's log, to show what it made of an attack that failed.
  std::string log() { return readFile(peer.dataFolder() / "Log.txt"); }

  long residentKilobytes() { return hostile::residentKilobytes(peer.process().pid()); }

  // Files that appeared outside the profile's data and download folders.
  std::set<std::string> strayFiles() {
    std::set<std::string> stray;
    fs::path data = fs::relative(peer.profile() / "data", scratch.path());
    fs::path downloads = fs::relative(peer.downloads(), scratch.path());
    for (const std::string& file : filesUnder(scratch.path())) {
      if (filesBefore.count(file) != 0) continue;
      if (file.rfind(data.string() + "/", 0) == 0) continue;
      if (file.rfind(downloads.string() + "/", 0) == 0) continue;
      stray.insert(file);
    }
    return stray;
  }

  e2e::ScratchFolder scratch;
  e2e::Peer peer;
  std::set<std::string> filesBefore;
  int probes = 0;
};

}  // namespace hostile
