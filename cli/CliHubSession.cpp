#include "CliHubSession.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "CliClient.h"
#include "CliOutput.h"
#include "vxChatLog.h"
#include "vxHubAddress.h"
#include "vxHubConnection.h"
#include "vxHubSessions.h"
#include "vxMessage.h"
#include "vxPeerManager.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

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

// The hub connection keeps its own copy of the own user, as a hub tab's does.
CliHubSession::CliHubSession(CliClient* owner, vxHubSessions* hubSessions)
    : client(owner), sessions(hubSessions), session(hubSessions->open(this)) {}

// The session's last events still find this printer whole.
CliHubSession::~CliHubSession() { sessions->close(session); }

int CliHubSession::number() const { return sessions->numberOf(session); }

void CliHubSession::connect(const vxHubAddress& address) { session->connect(address); }

std::string CliHubSession::shownAddress() const { return CliOutput::shown(address().text()); }

void CliHubSession::polled(int64_t) {
  if (nicksChanged) reportNickChanges();
}

void CliHubSession::reconnect() { session->reconnect(mySelf->getNick()); }

void CliHubSession::connecting() {
  connectFailed = false;
  CliOutput::line("connecting " + shownAddress());
}

void CliHubSession::reconnectScheduled(int seconds) {
  CliOutput::line("reconnecting " + shownAddress() + " in " + std::to_string(seconds) + " s");
}

void CliHubSession::reconnecting() { CliOutput::line("reconnecting " + shownAddress()); }

void CliHubSession::notReconnecting(vxHubSession::NoRetry why) {
  if (why == vxHubSession::NoRetry::kicked) hubNotice(vxHubConnection::kKickedNotice);
}

void CliHubSession::myInfoDidChange() { session->myInfoDidChange(mySelf); }

std::string CliHubSession::name() const {
  const char* hubName = session->hub()->getHubName();
  return hubName != nullptr ? std::string(hubName) : address().text();
}

void CliHubSession::enteredPassword(const std::string& password) {
  passwordAsked = false;
  session->enteredPassword(password.empty() ? nullptr : password.c_str());
}

// Events.

// An encrypted hub's keyprint comes first: it is what the person checks.
void CliHubSession::connected() {
  const std::string& keyprint = session->hubKeyprint();
  if (session->address().isTls() && !keyprint.empty())
    CliOutput::line("hubkeyprint " + shownAddress() + " " + keyprint);
  CliOutput::line("connected " + shownAddress());
}

void CliHubSession::hubKeyprintChanged(const char* remembered, const char* offered) {
  CliOutput::line("error " + shownAddress() + ": the hub's certificate changed from " + remembered +
                  " to " + offered + "; \"trust " + std::to_string(number()) +
                  "\" accepts it");
}

void CliHubSession::acceptChangedKeyprint() {
  std::string offered = session->offeredKeyprint();
  if (!session->acceptChangedKeyprint()) return;
  CliOutput::line("trusted " + shownAddress() + " " + offered);
}

// The line tells a hub that was never reached from one that went away, with
// the reason; a connection that we dropped ourselves also says why, as an
// error.
void CliHubSession::disconnected(const vxHubSession::Drop& drop) {
  loggedIn = false;
  passwordAsked = false;
  knownNicks.clear();
  nicksChanged = false;
  if (drop.reason != nullptr) CliOutput::line("error " + shownAddress() + ": " + drop.reason);
  std::string failure = drop.reason != nullptr
                            ? std::string(" (could not connect: ") + drop.reason + ")"
                            : std::string(" (could not connect)");
  CliOutput::line("disconnected " + shownAddress() + (drop.reachedHub ? "" : failure));
  if (drop.neverReached && !drop.redirecting) {
    connectFailed = true;
    client->connectFailed(this);
  }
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
  vxUserTable* users = session->hub()->getUsers();
  std::vector<std::string> now;
  now.reserve(static_cast<size_t>(users->numItems()));
  for (const vxUser* user : *users) now.emplace_back(user->getNick());
  std::sort(now.begin(), now.end());
  const std::string own = session->hub()->getNick();
  if (!loggedIn && std::binary_search(now.begin(), now.end(), own)) {
    loggedIn = true;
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
  session->hub()->sendPrivateMessage(nick.c_str(), text.c_str());
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a
  // literal added in front of a temporary string.
  std::string line = "<";
  line += session->hub()->getNick();
  line += "> ";
  line += text;
  logPrivateLine(name().c_str(), nick.c_str(), line.c_str(), time(nullptr));
}

void CliHubSession::getPass(const char* hubName) {
  passwordAsked = true;
  client->passwordWanted(this);
  CliOutput::line("password? " + (hubName[0] != '\0' ? CliOutput::shown(hubName) : shownAddress()));
}

void CliHubSession::hubNotice(const char* text) {
  CliOutput::line("notice " + shownAddress() + " " + CliOutput::shown(text));
}

void CliHubSession::gainedOpStatus() { CliOutput::line("op " + CliOutput::shown(name())); }

void CliHubSession::lostOpStatus() { CliOutput::line("deop " + CliOutput::shown(name())); }
