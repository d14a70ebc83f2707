/*
 * Turns each hub callback into one line of text at the end of events, copying what the callback's
 * pointers show during the call. A users update and a password request can also act on the
 * connection from inside the callback, as the test's flags say, and a disconnect reads its
 * redirect target.
 */
#include "RecordingHubHandler.h"

#include <algorithm>

#include "vxUserTable.h"
#include "vxMessage.h"
#include "vxUser.h"

void RecordingHubHandler::connected() { events.push_back("connected"); }

void RecordingHubHandler::disconnected() {
  events.push_back("disconnected");
  if (connection != nullptr && connection->getRedirectTarget() != nullptr)
    redirectTargets.push_back(connection->getRedirectTarget());
}

void RecordingHubHandler::learnedName(const char* name) {
  events.push_back(std::string("name ") + name);
}

void RecordingHubHandler::nickListUpdate(vxUserTable* users) {
  events.push_back("users " + std::to_string(users->numItems()));
  // The update is recorded first, so events caused by the disconnect come after it. There is no
  // null check: the flag needs connection to be set.
  if (disconnectOnUsers) connection->disconnect();
}

void RecordingHubHandler::nameUpdate(vxUser* user) {
  events.push_back(std::string("info ") + user->getNick() + " " + user->getDescription());
}

void RecordingHubHandler::chatMessage(vxMessage* message) {
  events.push_back(std::string("chat ") + message->getArg(0));
}

void RecordingHubHandler::privateMessage(vxMessage* message) {
  events.push_back(std::string("private ") + message->getArg(0) + " " + message->getArg(1) + " " +
                   message->getArg(2));
}

void RecordingHubHandler::getPass(const char* name) {
  events.push_back(std::string("pass ") + name);
  // Cancelling wins over a password that is also set. An empty password is still sent, because the
  // test is whether the optional holds a value.
  if (cancelPassword)
    connection->disconnect();
  else if (password)
    connection->enteredPassword(password->c_str());
}

void RecordingHubHandler::gainedOpStatus() { events.push_back("op"); }

void RecordingHubHandler::lostOpStatus() { events.push_back("not op"); }

void RecordingHubHandler::hubNotice(const char* text) {
  events.push_back(std::string("notice ") + text);
}

// The whole line must match: "users 2" does not find "users 20".
bool RecordingHubHandler::saw(const std::string& event) const {
  return std::find(events.begin(), events.end(), event) != events.end();
}
