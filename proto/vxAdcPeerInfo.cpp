/*
 * Reads the identity, token and chat mark from a peer's INF, and builds the INF sent to a peer.
 */
#include "vxAdcPeerInfo.h"

#include <cstring>

#include "kovAlloc.h"
#include "vxAdcMessage.h"

bool vxAdcPeerInfo::read(const vxAdcMessage& inf) {
  kovAssert(inf.is("INF"));
  const char* id = inf.find("ID");
  // The size counts the NUL, so 64 characters pass and 65 are refused, which keeps the strcpy
  // below within cid.
  if (id == nullptr || id[0] == '\0' || strlen(id) >= sizeof cid) return false;
  for (const char* c = id; *c; c++)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= '2' && *c <= '7'))) return false;
  const char* tokenText = inf.find("TO");
  if (tokenText == nullptr) tokenText = "";
  if (strlen(tokenText) > static_cast<size_t>(kMostTokenBytes)) return false;
  // Copying starts after the last check, so a refused INF leaves the object as it was.
  strcpy(cid, id);
  strcpy(token, tokenText);
  const char* pm = inf.find("PM");
  chat = pm != nullptr && strcmp(pm, "1") == 0;
  return true;
}

vxAdcMessage* vxAdcPeerInfo::compose(const char* cidText, const char* tokenText, bool chatLink) {
  kovAssert(cidText != nullptr && cidText[0] != '\0');
  vxAdcMessage* inf = new vxAdcMessage('C', "INF");
  inf->addNamed("ID", cidText);
  if (tokenText != nullptr && tokenText[0] != '\0') inf->addNamed("TO", tokenText);
  if (chatLink) inf->addNamed("PM", "1");
  return inf;
}
