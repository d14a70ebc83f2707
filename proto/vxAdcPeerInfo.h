#pragma once

#include "vxTigerTree.h"

class vxAdcMessage;

// The CINF of a peer link of the newer protocol. After both CSUPs the
// connecting side sends its INF first, with its CID (ID) and the token of
// the CTM it answers (TO); the listening side answers with its CID alone
// (a TO there is allowed but not expected). PM1 marks a link for private
// chat. A peer's CINF never has a PD. Other fields are passed over here;
// a vxAdcInfo reads them where they matter.
class vxAdcPeerInfo {
 public:
  static constexpr int kMostTokenBytes = 64;

  // False when ID is missing or not base32, or the token is too long.
  bool read(const vxAdcMessage& inf);

  const char* getCid() const { return cid; }
  // "" when the INF had none.
  const char* getToken() const { return token; }
  bool isChatLink() const { return chat; }

  // CINF ID<cid> [TO<token>] [PM1]; token null or "" for none. The
  // caller owns it.
  static vxAdcMessage* compose(const char* cid, const char* token, bool chatLink);

 private:
  // Any hash length: 64 characters cover 320 bits.
  char cid[65] = {};
  char token[kMostTokenBytes + 1] = {};
  bool chat = false;
};
