/*
 * Forwards each hub event to the target given at construction, within the same call and with the
 * same pointers. Nothing is copied, queued or checked here, so the target must be non-null and
 * outlive this object, and its handler finishes before the caller continues.
 */
#include "brdgHubConnection.h"

#include "macHubConnection.h"

void brdgHubConnection::connected() { target_->connected(); }
void brdgHubConnection::disconnected() { target_->disconnected(); }
void brdgHubConnection::learnedName(const char* hubName) { target_->learnedName(hubName); }
void brdgHubConnection::nickListUpdate(vxUserTable* users) { target_->nickListUpdate(users); }
void brdgHubConnection::nameUpdate(vxUser* user) { target_->nameUpdate(user); }
void brdgHubConnection::chatMessage(vxMessage* message) { target_->chatMessage(message); }
void brdgHubConnection::privateMessage(vxMessage* message) { target_->privateMessage(message); }
void brdgHubConnection::getPass(const char* hubName) { target_->getPass(hubName); }
void brdgHubConnection::gainedOpStatus() { target_->gainedOpStatus(); }
void brdgHubConnection::lostOpStatus() { target_->lostOpStatus(); }
void brdgHubConnection::hubNotice(const char* text) { target_->hubNotice(text); }
