// The hub session's reconnect policy, the one both programs present, against
// scripted hubs on loopback: every drop ends in a reconnect on the schedule
// or in a reason not to. The schedule's second is a millisecond here, so a
// 300 s wait takes 300 ms.
#include "vxHubSession.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "ScratchHome.h"
#include "TestCore.h"
#include "kovPreferences.h"
#include "vxPollRunLoop.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

using Lines = std::vector<std::string>;

const char* nameOf(vxHubSession::NoRetry why) {
  switch (why) {
    case vxHubSession::NoRetry::userDropped:
      return "user dropped";
    case vxHubSession::NoRetry::neverReached:
      return "never reached";
    case vxHubSession::NoRetry::kicked:
      return "kicked";
    case vxHubSession::NoRetry::redirectLoop:
      return "redirect loop";
    case vxHubSession::NoRetry::silentHub:
      return "silent hub";
    case vxHubSession::NoRetry::settingOff:
      return "setting off";
    case vxHubSession::NoRetry::certificateRefused:
      return "certificate refused";
  }
  return "?";
}

// A hub that greets each connection with its script (the n-th connection
// with the n-th, the last one again for the rest), notes the nick we ask
// for, and then closes its side: a hub that goes away after the login
// began. The closing is a shutdown, so that nothing it sent is lost.
class ScriptedHub {
 public:
  ScriptedHub(vxRunLoop* loop, Lines* log) : loop_(loop), log_(log) {
    listener_ = openLoopbackPort(4, &port_);
    EXPECT_GE(listener_, 0);
    watch_ = loop_->watch(listener_, vxRunLoop::kReadable, [this](int) { accept(); });
  }
  ~ScriptedHub() {
    peers_.clear();
    watch_.remove();
    if (listener_ >= 0) close(listener_);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void setScripts(Lines scripts) { scripts_ = std::move(scripts); }
  bool logsNicks = false;
  int connections = 0;

 private:
  struct Peer {
    int fd = -1;
    std::string received;
    bool closing = false;
    vxRunLoop::WatchHandle watch;
    ~Peer() {
      watch.remove();
      if (fd >= 0) close(fd);
    }
  };

  void accept() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    const std::string& script =
        scripts_[std::min(static_cast<size_t>(connections), scripts_.size() - 1)];
    ++connections;
    if (!script.empty()) {
      EXPECT_EQ(send(fd, script.data(), script.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(script.size()));
    }
    Peer* raw = peer.get();
    peer->watch = loop_->watch(fd, vxRunLoop::kReadable, [this, raw](int) { read(raw); });
    peers_.push_back(std::move(peer));
  }

  void read(Peer* peer) {
    char chunk[4096];
    ssize_t got = recv(peer->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) {
      peer->watch.remove();
      return;
    }
    peer->received.append(chunk, static_cast<size_t>(got));
    size_t at = peer->received.find("$ValidateNick ");
    size_t end = at == std::string::npos ? at : peer->received.find('|', at);
    if (peer->closing || end == std::string::npos) return;
    peer->closing = true;
    if (logsNicks) log_->push_back("nick " + peer->received.substr(at + 14, end - at - 14));
    EXPECT_EQ(shutdown(peer->fd, SHUT_WR), 0);
  }

  vxRunLoop* loop_;
  Lines* log_;
  int listener_ = -1;
  unsigned short port_ = 0;
  vxRunLoop::WatchHandle watch_;
  Lines scripts_{""};
  std::vector<std::unique_ptr<Peer>> peers_;
};

// The session's decisions as lines, and the way a test reacts to its events
// as a person (or a password sheet) would.
class Recorder : public vxHubSession::Handler {
 public:
  explicit Recorder(Lines* log) : log_(log) {}

  void connected() override { react("connected"); }
  void disconnected(const vxHubSession::Drop&) override { react("disconnected"); }
  void learnedName(const char*) override {}
  void nickListUpdate(vxUserTable*) override {}
  void nameUpdate(vxUser*) override {}
  void chatMessage(vxMessage*) override {}
  void privateMessage(vxMessage*) override {}
  void getPass(const char*) override { react("password?"); }
  void gainedOpStatus() override {}
  void lostOpStatus() override {}
  void hubNotice(const char*) override {}
  void redirected() override { tell("redirected " + session->address().text()); }
  void reconnectScheduled(int seconds) override { tell("scheduled " + std::to_string(seconds)); }
  void reconnecting() override { tell("reconnecting " + session->address().text()); }
  void notReconnecting(vxHubSession::NoRetry why) override {
    tell(std::string("no retry: ") + nameOf(why));
  }

  vxHubSession* session = nullptr;
  // Called with each event's line, recorded or not.
  std::function<void(const std::string&)> onEvent;

 private:
  void tell(const std::string& line) {
    log_->push_back(line);
    react(line);
  }
  void react(const std::string& line) {
    if (onEvent) onEvent(line);
  }
  Lines* log_;
};

class HubSessionITest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxHubSession_itest"));
    core_.emplace(&coreLoop_, home_.path());
    vxReconnectSchedule::setMillisecondsPerSecondForTests(1);
  }
  void TearDown() override {
    vxReconnectSchedule::setMillisecondsPerSecondForTests(0);
    core_.reset();
    home_.leave();
  }

  ScratchHome home_;
  // The core's own timers; each case runs its sessions on a loop of its own.
  vxPollRunLoop coreLoop_;
  std::optional<TestCore> core_;
};

// Replaces "{A}" and "{B}" with the two hubs' addresses.
std::string withAddresses(std::string text, const ScriptedHub& a, const ScriptedHub& b) {
  for (auto [mark, hub] : {std::pair{"{A}", &a}, std::pair{"{B}", &b}}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, 3, hub->address());
  }
  return text;
}

const char kLock[] = "$Lock EXTENDEDPROTOCOL_TEST Pk=scripted|";

// One table for the policy: what the hubs do, what the person does, and
// every decision the session takes, in order. A case ends once it has seen
// as many lines as it expects; one that ends in "no retry" is watched a
// little longer, so that a retry that should not come would show.
TEST_F(HubSessionITest, EveryDropEndsInARetryOnTheScheduleOrAReasonNotTo) {
  struct Case {
    const char* name;
    Lines hubA;
    Lines hubB;
    // What the person does on an event (the session, the line).
    std::function<void(vxHubSession*, const std::string&)> person;
    Lines expected;
    bool reconnectSetting = true;
    bool logsNicks = false;
    bool refusedAddress = false;
  };
  const std::string lock = kLock;
  const Case cases[] = {
      {"a drop after reaching the hub waits 10, 30, 60, 120 s, then 5 min, with the same nick",
       {lock},
       {},
       nullptr,
       {"nick bob", "scheduled 10", "reconnecting {A}", "nick bob", "scheduled 30",
        "reconnecting {A}", "nick bob", "scheduled 60", "reconnecting {A}", "nick bob",
        "scheduled 120", "reconnecting {A}", "nick bob", "scheduled 300", "reconnecting {A}",
        "nick bob", "scheduled 300"},
       true,
       true},
      {"a login starts the schedule over",
       {lock, lock + "$Hello bob|", lock},
       {},
       nullptr,
       {"scheduled 10", "reconnecting {A}", "scheduled 10", "reconnecting {A}", "scheduled 30"}},
      {"a hub never reached is not retried",
       {lock},
       {},
       nullptr,
       {"no retry: never reached"},
       true,
       false,
       true},
      {"the person's close stops it",
       {lock},
       {},
       [](vxHubSession* session, const std::string& line) {
         if (line == "connected") session->disconnect();
       },
       {"no retry: user dropped"}},
      {"a cancelled password stops it",
       {lock + "$GetPass|"},
       {},
       [](vxHubSession* session, const std::string& line) {
         if (line == "password?") session->enteredPassword(nullptr);
       },
       {"no retry: user dropped"}},
      {"a kick the hub announces stops it",
       {lock + "$HubName Scripted|<Scripted> bob was kicked by Op because: flooding|"},
       {},
       nullptr,
       {"no retry: kicked"}},
      {"a kick claimed by another user does not",
       {lock + "<mallory> bob was kicked by Op|"},
       {},
       nullptr,
       {"scheduled 10"}},
      {"a hub that sends nothing is not retried", {""}, {}, nullptr, {"no retry: silent hub"}},
      {"\"Reconnect automatically\" off leaves the drop alone",
       {lock},
       {},
       nullptr,
       {"no retry: setting off"},
       false},
      {"a redirect is followed for good",
       {lock + "$ForceMove {B}|"},
       {lock},
       nullptr,
       {"redirected {B}", "scheduled 10", "reconnecting {B}", "scheduled 30"}},
      {"a redirect loop stops it",
       {lock + "$ForceMove {B}|"},
       {lock + "$ForceMove {A}|"},
       nullptr,
       {"redirected {B}", "no retry: redirect loop"}},
      {"the person's reconnect starts over with the nick setting, which retries keep",
       {lock},
       {},
       [](vxHubSession* session, const std::string& line) {
         if (line == "scheduled 30") session->reconnect("carol");
       },
       {"nick bob", "scheduled 10", "reconnecting {A}", "nick bob", "scheduled 30", "nick carol",
        "scheduled 10", "reconnecting {A}", "nick carol", "scheduled 30"},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*core_)->settings()->setBool(vxSettings::ReconnectAutomatically, c.reconnectSetting);
    Lines log;
    vxPollRunLoop loop;
    ScriptedHub a(&loop, &log), b(&loop, &log);
    auto placed = [&](const Lines& lines) {
      Lines out;
      for (const std::string& line : lines) out.push_back(withAddresses(line, a, b));
      return out;
    };
    a.setScripts(placed(c.hubA));
    b.setScripts(c.hubB.empty() ? Lines{""} : placed(c.hubB));
    a.logsNicks = c.logsNicks;
    Lines expected = placed(c.expected);
    LoopbackPort refusing;
    std::string target =
        c.refusedAddress ? "127.0.0.1:" + std::to_string(refusing.port()) : a.address();
    vxHubAddress address;
    ASSERT_TRUE(vxHubAddress::parse(target.c_str(), &address));

    Recorder recorder(&log);
    vxUser own("bob");
    vxHubSession session(&recorder, &own, nullptr, &loop);
    session.hub()->setSilenceTimeoutMs(50);
    recorder.session = &session;
    // The person answers once the event is over, as a window would.
    recorder.onEvent = [&](const std::string& line) {
      if (c.person) loop.addOneShotTimer(0, [&c, &session, line] { c.person(&session, line); });
    };
    session.connect(address);
    auto start = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
          .count();
    };
    while (log.size() < expected.size() && elapsedMs() < 10000) loop.processEvents(50);
    if (!log.empty() && log.back().rfind("no retry", 0) == 0) {
      for (auto settle = elapsedMs() + 100; elapsedMs() < settle;) loop.processEvents(10);
      EXPECT_FALSE(session.waitsToReconnect());
    }
    EXPECT_EQ(log, expected);
    session.shutDown();
  }
}

}  // namespace
