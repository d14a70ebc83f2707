/*
 * Turns received CTM and RCM messages into a checked request, and builds the messages that ask for
 * a connection or reply to such a request. read copies the protocol, port and token into the
 * object's own buffers, so the request no longer needs the message. answer and unsupported then
 * work from those buffers: one sends back a CTM, the other a STA that refuses the protocol.
 */
#include "vxAdcConnectRequest.h"

#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "vxAdcMessage.h"
#include "vxAdcStatus.h"

vxAdcConnectRequest::Protocol vxAdcConnectRequest::classify(const char* text) {
  kovAssert(text != nullptr);
  if (strcmp(text, kPlain) == 0) return Protocol::plain;
  if (strcmp(text, kTls) == 0 || strcmp(text, kTlsSpelled) == 0) return Protocol::tls;
  return Protocol::unknown;
}

const char* vxAdcConnectRequest::protocolFor(bool tls) { return tls ? kTls : kPlain; }

// Every check comes before the first field is written, so a false return leaves the earlier
// contents as they were. Having enough arguments is the caller's duty. The token is argument 2 of
// a CTM but argument 1 of an RCM, which carries no port, so port becomes 0.
bool vxAdcConnectRequest::read(const vxAdcMessage& request) {
  bool isConnect = request.is("CTM");
  kovAssert((isConnect || request.is("RCM")) && request.argumentCount() >= (isConnect ? 3 : 2));
  const char* proto = request.getArgument(0);
  const char* tokenText = request.getArgument(isConnect ? 2 : 1);
  int64_t portNumber = 0;
  if (isConnect && (!readAdcCount(request.getArgument(1), 65535, &portNumber) || portNumber == 0))
    return false;
  if (strlen(tokenText) > static_cast<size_t>(kMostTokenBytes)) return false;
  kind = isConnect ? Kind::connectToMe : Kind::reverse;
  protocol = classify(proto);
  // A protocol text longer than any we know is unknown; keep what fits
  // for the STA that names it.
  size_t length = strnlen(proto, sizeof protocolText - 1);
  memcpy(protocolText, proto, length);
  protocolText[length] = '\0';
  port = static_cast<int>(portNumber);
  strcpy(token, tokenText);
  return true;
}

vxAdcMessage* vxAdcConnectRequest::connectToMe(const char* sid, const char* target,
                                               const char* protocol, int port, const char* token) {
  kovAssert(port > 0 && port <= 65535);
  vxAdcMessage* ctm = new vxAdcMessage('D', "CTM");
  ctm->setSender(sid);
  ctm->setTarget(target);
  ctm->addArgument(protocol);
  // The longest port, 65535, takes 6 bytes with its NUL.
  char digits[8];
  snprintf(digits, sizeof digits, "%d", port);
  ctm->addArgument(digits);
  ctm->addArgument(token);
  return ctm;
}

vxAdcMessage* vxAdcConnectRequest::reverseConnect(const char* sid, const char* target,
                                                  const char* protocol, const char* token) {
  vxAdcMessage* rcm = new vxAdcMessage('D', "RCM");
  rcm->setSender(sid);
  rcm->setTarget(target);
  rcm->addArgument(protocol);
  rcm->addArgument(token);
  return rcm;
}

// The port is the one passed in, not the member, which is 0 after reading an RCM.
vxAdcMessage* vxAdcConnectRequest::answer(const char* sid, const char* target, int port) const {
  kovAssert(kind == Kind::reverse);
  return connectToMe(sid, target, protocolText, port, token);
}

vxAdcMessage* vxAdcConnectRequest::unsupported(const char* sid, const char* target) const {
  vxAdcMessage* sta =
      vxAdcStatus::compose('D', vxAdcStatus::recoverable, vxAdcStatus::transferProtocolUnsupported,
                           "Transfer protocol unsupported");
  sta->setSender(sid);
  sta->setTarget(target);
  sta->addNamed("TO", token);
  sta->addNamed("PR", protocolText);
  return sta;
}
