#pragma once

#include <cstdint>
#include <string>

class vxMessage;
class vxPeerConnection;

// The opening of a peer connection: our "$MyNick" and "$Lock", the peer's
// "$Key" checked against that lock, the features of an extended peer
// ("$Supports", sent before our "$Direction" and "$Key") and the
// "$Direction" draw. Roles are settled only once the key matched; then the
// connection's upload or download side takes over.
class vxPeerHandshake {
 public:
  // What a draw between two sides that want the same direction means for
  // ours.
  enum class Draw {
    keep,       // the directions differ, or our number is higher
    drawAgain,  // the same number: both draw a new one
    giveWay,    // their number is higher: we take the other direction
  };

  explicit vxPeerHandshake(vxPeerConnection& connection);
  ~vxPeerHandshake();
  vxPeerHandshake(const vxPeerHandshake&) = delete;
  vxPeerHandshake& operator=(const vxPeerHandshake&) = delete;

  // "$MyNick" and a fresh "$Lock".
  void sendOpening();
  // The handshake's messages; the rest of the connection sees none of them.
  void handleMessage(vxMessage* message);
  // The PeerFeature bits the peer announced (0 before or without).
  int32_t peerFeatures() const { return features; }

  // Both sides want the same direction: the higher number gets it.
  static Draw drawDirection(const char* mine, int64_t myNumber, const char* theirs,
                            int64_t theirNumber);
  // The PeerFeature bits named in a "$Supports" list; unknown names count
  // for nothing.
  static int32_t featureBitsOf(const char* list);
  // Our "$Supports" list: the XML list only while we have one, the hash
  // features only with ADCGet.
  static std::string ownFeatures(bool hasXmlList, bool withoutAdcGet);

 private:
  void handleLock(vxMessage* message);
  void handleSupports(vxMessage* message);
  void handleKey(vxMessage* message);
  void handleMyNick(vxMessage* message);
  void handleDirection(const char* theirs, const char* number);
  void sendDirection();
  void sendPendingDirection();
  void giveWay();

  vxPeerConnection& link;
  char* loginkey = nullptr;
  char* myDesiredDirection = nullptr;
  int32_t directionNumber = 0;
  // Roles are settled only after the peer's "$Key" matched our lock; a
  // "$Direction" that comes first waits here.
  bool keyVerified = false;
  char* pendingDirection = nullptr;
  char* pendingNumber = nullptr;
  // Whether the peer's lock came (supportsSent: it was extended, and our
  // "$Supports" went out), what the peer supports, and whether our
  // "$Direction" is out (it waits for the peer's lock, so that "$Supports"
  // can go first).
  bool peerLockSeen = false;
  bool supportsSent = false;
  bool directionSent = false;
  int32_t features = 0;
  // Plays a peer without ADCGet (the setting PeerWithoutADCGet, for tests).
  bool withoutAdcGet = false;
};
