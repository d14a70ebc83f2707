#pragma once

#include <cstdint>

class vxAdcMessage;

// A request for a direct connection through the hub, the newer protocol's
// CTM ("connect to me": protocol, our listening port, token) and RCM
// ("reverse", asking an active user to send a CTM: protocol, token). The
// token is ours to choose and comes back in the connecting side's CINF; it
// and the protocol are the bytes received, which the session compares but
// never shows.
//
// Protocols: "ADC/1.0" for plain transfers; for TLS deployed clients send
// "ADCS/0.10" and the extension's text says "ADCS/1.0": we send the first
// and take both. An answer to an RCM copies its protocol text verbatim.
class vxAdcConnectRequest {
 public:
  static constexpr char kPlain[] = "ADC/1.0";
  static constexpr char kTls[] = "ADCS/0.10";
  static constexpr char kTlsSpelled[] = "ADCS/1.0";
  static constexpr int kMostTokenBytes = 64;

  enum class Protocol { plain, tls, unknown };
  enum class Kind { connectToMe, reverse };

  // Reads a CTM or RCM; false when the port is no number in 1..65535 or
  // the token is longer than kMostTokenBytes. An unknown protocol reads
  // (the answer is a STA 141 that names it).
  bool read(const vxAdcMessage& request);

  Kind getKind() const { return kind; }
  Protocol getProtocol() const { return protocol; }
  // The protocol text as received (or composed), owned by this request.
  const char* getProtocolText() const { return protocolText; }
  int getPort() const { return port; }
  const char* getToken() const { return token; }

  // The protocol text to send: kPlain or kTls.
  static const char* protocolFor(bool tls);
  static Protocol classify(const char* text);

  // DCTM <sid> <target> <protocol> <port> <token>, and DRCM without the
  // port. The caller owns them.
  static vxAdcMessage* connectToMe(const char* sid, const char* target, const char* protocol,
                                   int port, const char* token);
  static vxAdcMessage* reverseConnect(const char* sid, const char* target, const char* protocol,
                                      const char* token);
  // The answer to a received RCM: a DCTM with its protocol and token.
  vxAdcMessage* answer(const char* sid, const char* target, int port) const;
  // DSTA 141 with TO and PR: we do not speak the protocol asked for.
  vxAdcMessage* unsupported(const char* sid, const char* target) const;

 private:
  Kind kind = Kind::connectToMe;
  Protocol protocol = Protocol::unknown;
  char protocolText[32] = {};
  int port = 0;
  char token[kMostTokenBytes + 1] = {};
};
