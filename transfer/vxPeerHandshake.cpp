#include "vxPeerHandshake.h"

#include <cstdio>
#include <cstring>

#include "kovAddress.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxEncryptionPolicy.h"
#include "vxFileLister.h"
#include "vxLog.h"
#include "vxLockToKey.h"
#include "vxMessage.h"
#include "vxPeerConnection.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

// What only "$ADCGET" carries: without ADCGet, the hash features go too.
const int32_t kAdcFeatures =
    vxPeerConnection::ADCGet | vxPeerConnection::TTHL | vxPeerConnection::TTHF;
// Our lock's "Pk=" names the program; random letters fill it up.
const char kPkPrefix[] = "Vexlin01";
const int kPkRandomLetters = 7;
// The longest key our lock can have: "EXTENDEDPROTOCOL" and at most 144
// letters, each key byte escaped in at most ten characters.
const size_t kMaxKeyLength = 10 * (sizeof vxPeerConnection::kExtendedLock - 1 + 144);

struct FeatureName {
  int32_t bit;
  const char* name;
};

const FeatureName featureNames[] = {
    {vxPeerConnection::MiniSlots, "MiniSlots"}, {vxPeerConnection::XmlBZList, "XmlBZList"},
    {vxPeerConnection::ADCGet, "ADCGet"},       {vxPeerConnection::TTHL, "TTHL"},
    {vxPeerConnection::TTHF, "TTHF"},
};

}  // namespace

vxPeerHandshake::vxPeerHandshake(vxPeerConnection& connection) : link(connection) {
  withoutAdcGet = vxPrefs != nullptr && vxPrefs->getBool(vxSettings::peerWithoutADCGetSetting);
}

vxPeerHandshake::~vxPeerHandshake() {
  if (loginkey != nullptr) {
    vxLog(vxLogLevel::debug, "freeing loginkey");
    kovFree(loginkey);
  }
  if (myDesiredDirection != nullptr) {
    vxLog(vxLogLevel::debug, "freeing myDesiredDirection");
    kovFree(myDesiredDirection);
  }
  if (pendingDirection != nullptr) kovFree(pendingDirection);
  if (pendingNumber != nullptr) kovFree(pendingNumber);
}

vxPeerHandshake::Draw vxPeerHandshake::drawDirection(const char* mine, int64_t myNumber,
                                                     const char* theirs, int64_t theirNumber) {
  if (!streqv(theirs, mine)) return Draw::keep;
  if (myNumber == theirNumber) return Draw::drawAgain;
  return myNumber < theirNumber ? Draw::giveWay : Draw::keep;
}

int32_t vxPeerHandshake::featureBitsOf(const char* list) {
  int32_t bits = 0;
  int count = 0;
  char** names = splited(list, " ", &count);
  for (int i = 0; i < count; i++)
    for (const FeatureName& feature : featureNames)
      if (streqv(names[i], feature.name)) bits |= feature.bit;
  freeStrings(names, count);
  return bits;
}

std::string vxPeerHandshake::ownFeatures(bool hasXmlList, bool withoutAdcGet) {
  std::string list = "MiniSlots";
  if (hasXmlList) list += " XmlBZList";
  if (!withoutAdcGet) list += " ADCGet TTHL TTHF";
  return list;
}

void vxPeerHandshake::sendOpening() {
  link.sendCommand(vxMessage::MyNick, link.ownUser->getNick());
  if (loginkey != nullptr) kovFree(loginkey);
  // Plain peers take the prefix as part of the lock; extended ones answer
  // it with their features.
  char* letters = randomLock(-1);
  loginkey = concat(vxPeerConnection::kExtendedLock, letters);
  kovFree(letters);
  char* pkLetters = randomLock(kPkRandomLetters);
  char* pk = concat(kPkPrefix, pkLetters);
  kovFree(pkLetters);
  link.sendCommand(vxMessage::Lock, loginkey, pk);
  kovFree(pk);
}

void vxPeerHandshake::handleMessage(vxMessage* message) {
  switch (message->getType()) {
    case vxMessage::Lock:
      handleLock(message);
      return;
    case vxMessage::Key:
      handleKey(message);
      return;
    case vxMessage::MyNick:
      handleMyNick(message);
      return;
    case vxMessage::Direction:
      handleDirection(message->getArg(0), message->getArg(1));
      return;
    case vxMessage::Supports:
      handleSupports(message);
      return;
    default:
      return;
  }
}

// An extended peer hears our features, then our direction (when its nick
// came first, as it should), then our key.
void vxPeerHandshake::handleLock(vxMessage* message) {
  const char* lock = message->getArg(0);
  const char* extended = vxPeerConnection::kExtendedLock;
  if (!supportsSent && strncmp(lock, extended, strlen(extended)) == 0) {
    supportsSent = true;
    std::string list = ownFeatures(ownXmlListPath != nullptr, withoutAdcGet);
    if (link.manager->tlsContext() != nullptr && encryptionPolicy() != vxEncryptionPolicy::never)
      list += " TLS";
    link.sendCommand(vxMessage::Supports, list.c_str());
  }
  peerLockSeen = true;
  sendPendingDirection();
  char* key = lockToKey(lock, static_cast<int>(strlen(lock)), vxHandshakeConstant);
  link.sendCommand(vxMessage::Key, key);
  kovFree(key);
}

// Features count only from a peer whose lock asked for the extended
// protocol (its lock comes before its "$Supports"); a plain peer gets the
// plain exchange whatever it sends.
void vxPeerHandshake::handleSupports(vxMessage* message) {
  if (supportsSent) features = featureBitsOf(message->getArg(0));
  if (withoutAdcGet) features &= ~kAdcFeatures;
}

void vxPeerHandshake::handleKey(vxMessage* message) {
  const char* key = message->getArg(0);
  if (strlen(key) > kMaxKeyLength) {
    link.giveBack();
    link.abort("Key was longer than our lock allows");
    return;
  }
  char* lock = keyToLock(key, vxHandshakeConstant);
  bool matches = loginkey != nullptr && streqv(lock, loginkey);
  kovFree(lock);
  if (!matches) {
    link.giveBack();
    link.abort("Their key didn't match");
    return;
  }
  keyVerified = true;
  // A direction that came before the key is settled now.
  if (pendingDirection != nullptr) {
    char* direction = pendingDirection;
    char* number = pendingNumber;
    pendingDirection = nullptr;
    pendingNumber = nullptr;
    handleDirection(direction, number);
    kovFree(direction);
    kovFree(number);
  }
}

void vxPeerHandshake::handleMyNick(vxMessage* message) {
  if (link.peerUser != nullptr) {
    vxLog(vxLogLevel::info, "Ignoring a second $MyNick");
    return;
  }
  const char* nick = message->getArg(0);
  link.peerUser = new vxUser(nick);
  kovSocket* socket = link.socket;
  if (link.outgoing && (socket->getState() & kovSocket::CONNECTED)) {
    char* host = socket->remoteAddress();
    kovAddress address(host, socket->remotePort());
    link.manager->rememberAddress(nick, address);
    kovFree(host);
  }
  myDesiredDirection = link.queue->directionFor(nick);
  // Before the peer's lock we cannot know whether "$Supports" must come
  // first; its lock sends the direction then.
  if (peerLockSeen) sendDirection();
}

void vxPeerHandshake::sendPendingDirection() {
  if (myDesiredDirection != nullptr && !directionSent) sendDirection();
}

void vxPeerHandshake::sendDirection() {
  directionSent = true;
  directionNumber = randomInRange(1, 9999);
  char* number = formatInt64(directionNumber, 10);
  link.sendCommand(vxMessage::Direction, myDesiredDirection, number);
  kovFree(number);
}

void vxPeerHandshake::handleDirection(const char* theirs, const char* number) {
  if (myDesiredDirection == nullptr) {
    link.abort(
        "They sent their direction before I prepaired mine, which means they didn't send their "
        "name first");
    return;
  }
  if (link.finishedHandshake()) {
    vxLog(vxLogLevel::info, "Ignoring a $Direction after the roles were settled");
    return;
  }
  if (!keyVerified) {
    // Roles are only given to a peer that has answered our lock.
    if (pendingDirection != nullptr) kovFree(pendingDirection);
    if (pendingNumber != nullptr) kovFree(pendingNumber);
    pendingDirection = copyString(theirs);
    pendingNumber = copyString(number);
    return;
  }
  // A peer that answered our lock without sending its own still learns our
  // direction before the roles are settled.
  sendPendingDirection();
  int64_t theirNumber = streqv(theirs, myDesiredDirection) ? parseInt64(number, 10) : 0;
  switch (drawDirection(myDesiredDirection, directionNumber, theirs, theirNumber)) {
    case Draw::drawAgain:
      sendDirection();
      return;
    case Draw::giveWay:
      giveWay();
      break;
    case Draw::keep:
      break;
  }
  if (streqv(myDesiredDirection, "Upload"))
    link.uploadSide.settle();
  else
    link.downloadSide.settle();
}

// The higher number downloads here; ours is asked for on a new connection
// at once.
void vxPeerHandshake::giveWay() {
  bool lostDownload = streqv(myDesiredDirection, "Download");
  kovFree(myDesiredDirection);
  myDesiredDirection = copyString(lostDownload ? "Upload" : "Download");
  if (lostDownload) link.manager->askAgainFor(link.peerUser->getNick());
}
