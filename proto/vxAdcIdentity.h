#pragma once

#include "vxTigerTree.h"

// Who we are on hubs of the newer protocol. The private ID (PID) is 24
// random bytes, made at the first start and kept in the data folder, so that
// a hub knows us again across sessions (registered nicks, reservations);
// it goes only to the hub, in the login INF, and is never shown to others.
// The client ID (CID) that everyone sees is the Tiger hash of the PID's
// bytes. Both are written in base32 without padding: 39 ASCII characters.
class vxAdcIdentity {
 public:
  static constexpr int kIdBytes = vxTigerTree::hashBytes;
  // The file under supportDir that keeps the PID, as one line of base32.
  static constexpr char kFileName[] = "VXPrivateID.dat";

  explicit vxAdcIdentity(const vxTigerTree::Hash& pid);

  // The identity kept at path, or a new one written there (0600, replaced
  // atomically). A file that does not hold a PID is kept beside it, with
  // ".damaged" added to its name, and a new identity is made, with a log
  // line that says so. Null, with a log line, when no random bytes can be
  // had or the new file cannot be written: an identity that is not kept
  // would give another CID at every start. The caller owns the result.
  static vxAdcIdentity* loadOrCreate(const char* path);
  // The same for supportDir + kFileName.
  static vxAdcIdentity* loadOrCreate();

  const vxTigerTree::Hash& getPid() const { return pid; }
  const vxTigerTree::Hash& getCid() const { return cid; }
  const char* getPidText() const { return pidText; }
  const char* getCidText() const { return cidText; }

  // Whether a CID is the hash of a PID (what a hub checks at login).
  static bool cidMatchesPid(const char* cidText, const char* pidText);

 private:
  vxTigerTree::Hash pid;
  vxTigerTree::Hash cid;
  char pidText[base32HashLength + 1];
  char cidText[base32HashLength + 1];
};

// Fills the bytes from the system's random source; false when it cannot.
bool fillWithRandomBytes(uint8_t* bytes, size_t length);
