#include "CliHubSession.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "CliClient.h"
#include "CliOutput.h"
#include "kovAddress.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxSettingsKeys.h"
#include "vxChatLog.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

const unsigned short kDefaultHubPort = 411;

std::string asText(long long value) { return std::to_string(value); }

// Calls report for each text of the sorted list `from` that the sorted list
// `in` lacks, in order.
template <typename Report>
void forEachMissing(const std::vector<std::string>& from, const std::vector<std::string>& in,
                    Report report) {
  auto other = in.begin();
  for (const std::string& text : from) {
    while (other != in.end() && *other < text) ++other;
    if (other == in.end() || *other != text) report(text);
  }
}

}  // namespace

CliHubSession::CliHubSession(CliClient* owner, vxRunLoop* runLoop, int number)
    : client(owner), loop(runLoop), sessionNumber(number) {
  // The hub connection keeps its own copy of the own user, as a hub tab does.
  hubConnection = new vxHubConnection(this, mySelf, peerManager);
  hubConnection->setRunLoop(loop);
  hubConnection->pollOnDemand([this] { poll(); });
  downloadTimer = loop->repeatingTimer(vxHubConnection::kDownloadCheckMs,
                                       [this] { hubConnection->checkForDownloads(); });
}

CliHubSession::~CliHubSession() {
  shutDown();
  delete hubConnection;
}

void CliHubSession::poll() {
  hubConnection->raiseEvent();
  if (nicksChanged) reportNickChanges();
  // A burst the poll could not finish goes on as soon as the loop is free.
  if (hubConnection->hasPendingCommands() && !repollTimer)
    repollTimer = loop->oneShotTimer(0, [this] {
      repollTimer.release();
      poll();
    });
}

void CliHubSession::connect(const std::string& text) {
  addressText = text;
  reachedHub = false;
  everReachedHub = false;
  connectFailed = false;
  userDropped = false;
  schedule.stop();
  reconnectTimer.cancel();
  CliOutput::line("connecting " + CliOutput::shown(text));
  kovAddress address(text.c_str(), kDefaultHubPort);
  hubConnection->connect(address);
}

void CliHubSession::shutDown() {
  userDropped = true;
  schedule.stop();
  stopTimers();
  if (hubConnection->isConnected()) hubConnection->disconnect();
}

void CliHubSession::stopTimers() {
  hubConnection->pollOnDemand(nullptr);
  repollTimer.cancel();
  downloadTimer.cancel();
  reconnectTimer.cancel();
}

void CliHubSession::reconnect() {
  hubConnection->useNick(mySelf->getNick());
  connectAgain();
}

void CliHubSession::connectAgain() {
  bool reached = everReachedHub;
  // The old connection says goodbye before the new one starts, and its
  // drop is no reason to schedule anything.
  if (hubConnection->isConnected()) {
    userDropped = true;
    hubConnection->disconnect();
  }
  connect(addressText);
  // A reconnect asked for keeps the right to reconnect by itself.
  everReachedHub = reached;
}

void CliHubSession::scheduleReconnect() {
  if (userDropped || !everReachedHub) return;
  if (hubConnection->wasKicked()) {
    hubNotice(vxHubConnection::kKickedNotice);
    return;
  }
  if (!hubConnection->mayReconnectAfterDrop()) return;
  if (!vxPrefs->getBool(vxSettings::reconnectAutomaticallySetting)) return;
  schedule.dropped(monotonicMilliseconds());
  CliOutput::line("reconnecting " + CliOutput::shown(addressText) + " in " +
                  std::to_string(schedule.secondsLeft(monotonicMilliseconds())) + " s");
  reconnectTimer.cancel();
  reconnectTimer = loop->repeatingTimer(
      static_cast<int>(vxReconnectSchedule::millisecondsPerSecond()), [this] { reconnectTick(); });
}

void CliHubSession::reconnectTick() {
  if (!schedule.due(monotonicMilliseconds())) return;
  reconnectTimer.cancel();
  schedule.attemptStarted();
  CliOutput::line("reconnecting " + CliOutput::shown(addressText));
  // The attempt keeps the schedule's count: connect() would start it over.
  vxReconnectSchedule kept = schedule;
  connectAgain();
  schedule = kept;
}

void CliHubSession::myInfoDidChange() { hubConnection->myInfoDidChange(mySelf); }

std::string CliHubSession::name() const {
  const char* hubName = hubConnection->getHubName();
  return hubName != nullptr ? std::string(hubName) : addressText;
}

void CliHubSession::enteredPassword(const std::string& password) {
  passwordAsked = false;
  if (password.empty()) {
    userDropped = true;
    hubConnection->disconnect();
    return;
  }
  hubConnection->enteredPassword(password.c_str());
}

// Events.

void CliHubSession::connected() {
  reachedHub = true;
  everReachedHub = true;
  CliOutput::line("connected " + CliOutput::shown(addressText));
}

// The line tells a hub that was never reached from one that went away, with
// the reason; a connection that we dropped ourselves also says why, as an
// error.
void CliHubSession::disconnected() {
  loggedIn = false;
  passwordAsked = false;
  knownNicks.clear();
  nicksChanged = false;
  const char* reason = hubConnection->getDropReason();
  if (reason != nullptr) CliOutput::line("error " + CliOutput::shown(addressText) + ": " + reason);
  std::string failure = reason != nullptr ? std::string(" (could not connect: ") + reason + ")"
                                          : std::string(" (could not connect)");
  CliOutput::line("disconnected " + CliOutput::shown(addressText) + (reachedHub ? "" : failure));
  if (!everReachedHub && hubConnection->getRedirectTarget() == nullptr) {
    connectFailed = true;
    client->connectFailed(this);
  }
  // Leaving for a redirect: the connection is already on its way there.
  if (const char* target = hubConnection->getRedirectTarget()) {
    addressText = target;
    reachedHub = false;
    return;
  }
  scheduleReconnect();
}

void CliHubSession::learnedName(const char* hubName) {
  CliOutput::line("hub " + CliOutput::shown(hubName));
}

// The hub connection reports each arrival and departure on its own, and a
// login to a big hub brings thousands of them in one poll: comparing the
// whole table each time would cost a pass over every user per arrival. So
// the table is compared once, after the poll that changed it.
void CliHubSession::nickListUpdate(vxUserTable*) { nicksChanged = true; }

// Joins and parts are the difference between the table and the nicks seen
// before; our own nick in the table means the hub has let us in.
// Both are sorted lists, which take a third of the memory of a tree.
void CliHubSession::reportNickChanges() {
  nicksChanged = false;
  vxUserTable* users = hubConnection->getUsers();
  std::vector<std::string> now;
  now.reserve(static_cast<size_t>(users->numItems()));
  for (const vxUser* user : *users) now.emplace_back(user->getNick());
  std::sort(now.begin(), now.end());
  const std::string own = hubConnection->getNick();
  if (!loggedIn && std::binary_search(now.begin(), now.end(), own)) {
    loggedIn = true;
    schedule.connected();
    CliOutput::line("loggedin " + CliOutput::shown(own) + " " + CliOutput::shown(name()));
  }
  // Each difference is walked, not copied: the first list of a big hub
  // joins every nick at once.
  forEachMissing(knownNicks, now, [](const std::string& nick) {
    CliOutput::line("part " + CliOutput::shown(nick));
  });
  forEachMissing(now, knownNicks, [&](const std::string& nick) {
    if (nick != own) CliOutput::line("join " + CliOutput::shown(nick));
  });
  knownNicks.swap(now);
}

void CliHubSession::nameUpdate(vxUser* user) {
  CliOutput::line(CliOutput::withText(
      "info " + CliOutput::shown(user->getNick()) + " " + asText(user->getSharedBytes()),
      user->getDescription()));
}

// "<nick> text"; a line of another shape is shown whole under the nick "*".
// The hub repeats our own chat lines to us, so the log gets them here too.
void CliHubSession::chatMessage(vxMessage* message) {
  std::string line = message->getArg(0);
  logChatLine(name().c_str(), line.c_str(), time(nullptr));
  size_t close = line.find("> ");
  if (line.size() > 1 && line[0] == '<' && close != std::string::npos) {
    CliOutput::line("chat " + CliOutput::shown(line.substr(1, close - 1)) + " " +
                    CliOutput::shown(line.substr(close + 2)));
  } else {
    CliOutput::line("chat * " + CliOutput::shown(line));
  }
}

// "$To: us From: nick $<nick> text": the text loses the "<nick> " in front.
void CliHubSession::privateMessage(vxMessage* message) {
  std::string from = message->getArg(1);
  std::string text = message->getArg(2);
  std::string lead = "<" + from + "> ";
  if (text.compare(0, lead.size(), lead) == 0) text = text.substr(lead.size());
  logPrivateLine(name().c_str(), from.c_str(), (lead + text).c_str(), time(nullptr));
  CliOutput::line("pm from " + CliOutput::shown(from) + " " + CliOutput::shown(text));
}

// A private line is not repeated back to us, so it is logged as it leaves.
void CliHubSession::sendPrivateMessage(const std::string& nick, const std::string& text) {
  hubConnection->sendPrivateMessage(nick.c_str(), text.c_str());
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a
  // literal added in front of a temporary string.
  std::string line = "<";
  line += hubConnection->getNick();
  line += "> ";
  line += text;
  logPrivateLine(name().c_str(), nick.c_str(), line.c_str(), time(nullptr));
}

void CliHubSession::getPass(const char* hubName) {
  passwordAsked = true;
  client->passwordWanted(this);
  CliOutput::line("password? " + CliOutput::shown(hubName[0] != '\0' ? hubName : addressText));
}

void CliHubSession::hubNotice(const char* text) {
  CliOutput::line("notice " + CliOutput::shown(addressText) + " " + CliOutput::shown(text));
}

void CliHubSession::gainedOpStatus() { CliOutput::line("op " + CliOutput::shown(name())); }

void CliHubSession::lostOpStatus() { CliOutput::line("deop " + CliOutput::shown(name())); }
