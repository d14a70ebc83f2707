/*
 * Passes each call straight to the HubTab given at construction, within the caller's own call,
 * with nothing queued and no result handed back. Users, messages, strings and drop records go on
 * as the same pointers or references; the bridge neither copies nor frees them. It holds no state
 * but target_, which it does not own and which must outlive it: macHubConnection passes itself and
 * deletes the bridge in its own destructor.
 */
#include "brdgHubConnection.h"

#include "HubTab.h"

void brdgHubConnection::connected() { target_->connected(); }
void brdgHubConnection::disconnected(const vxHubSession::Drop& drop) {
  target_->disconnected(drop);
}
void brdgHubConnection::learnedName(const char* hubName) { target_->learnedName(hubName); }
void brdgHubConnection::nickListUpdate(vxUserTable* users) { target_->nickListUpdate(users); }
void brdgHubConnection::nameUpdate(vxUser* user) { target_->nameUpdate(user); }
void brdgHubConnection::chatMessage(vxMessage* message) { target_->chatMessage(message); }
void brdgHubConnection::privateMessage(vxMessage* message) { target_->privateMessage(message); }
void brdgHubConnection::getPass(const char* hubName) { target_->getPass(hubName); }
void brdgHubConnection::gainedOpStatus() { target_->gainedOpStatus(); }
void brdgHubConnection::lostOpStatus() { target_->lostOpStatus(); }
void brdgHubConnection::hubNotice(const char* text) { target_->hubNotice(text); }
void brdgHubConnection::connecting() { target_->connecting(); }
void brdgHubConnection::polled(int64_t startedMs) { target_->polled(startedMs); }
void brdgHubConnection::redirected() { target_->redirected(); }
void brdgHubConnection::reconnectScheduled(int seconds) { target_->reconnectScheduled(seconds); }
void brdgHubConnection::reconnectCountdown(int secondsLeft) {
  target_->reconnectCountdown(secondsLeft);
}
void brdgHubConnection::reconnecting() { target_->reconnecting(); }
void brdgHubConnection::notReconnecting(vxHubSession::NoRetry why) {
  target_->notReconnecting(why);
}
// Both strings are lent for the length of the call, as far as this bridge is concerned.
void brdgHubConnection::hubKeyprintChanged(const char* remembered, const char* offered) {
  target_->hubKeyprintChanged(remembered, offered);
}
