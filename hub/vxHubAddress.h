#pragma once

#include <string>

struct vxURL;

// Where a hub is: a host name or dotted quad and a port, and whether it is
// reached over TLS ("vxhubs://", or a scheme of "NetTlsLinkSchemes") with
// the keyprint its certificate must have when the address names one. Made once from
// what the person typed (or from a hub's own text), and handed down to the
// session and its hub connection as it is; the text form is made only
// where something shows it.
class vxHubAddress {
 public:
  static constexpr unsigned short kDefaultPort = 411;

  // No address: an empty host.
  vxHubAddress() = default;
  vxHubAddress(std::string host, unsigned short port, bool portGiven);
  // The protocol a hub speaks: ours, or the newer one (adc://, and adcs://
  // inside TLS).
  enum class Protocol { older, newer };
  vxHubAddress(std::string host, unsigned short port, Protocol protocol, bool tls);
  // An encrypted hub's address of our protocol; keyprint may be empty.
  static vxHubAddress encrypted(std::string host, unsigned short port, bool portGiven,
                                std::string keyprint);

  // The person's text: "host", "host:port" with a port from 1 to 65535, or
  // a hub link (parseLink) that names one, "vxhubs://host[:port]/?kp=..."
  // among them, or "adc://host:port" or "adcs://host:port" (the port
  // required, a final "/" allowed); blanks around it are the
  // caller's to trim. False for anything else, leaving *out as it was.
  static bool parse(const char* text, vxHubAddress* out);
  // The hub a parsed link names (parseLink checked its address already).
  static bool fromLink(const vxURL& link, vxHubAddress* out);
  // Whether the text is "host" or "host:port" with a non-empty host and a
  // port from 1 to 65535 after the first ':' (the check of a link's
  // address); the parts go to the pointers that are given.
  static bool readHostAndPort(const char* text, std::string* host, unsigned short* port,
                              bool* portGiven);
  // A hub's own text ("$ForceMove"), read the way the hub connection reads
  // it (kovAddress): even a text that is no address names a host and port.
  static vxHubAddress fromHubText(const char* text);

  bool empty() const { return host_.empty(); }
  const std::string& host() const { return host_; }
  unsigned short port() const { return port_; }
  Protocol protocol() const { return protocol_; }
  bool isNewerProtocol() const { return protocol_ == Protocol::newer; }
  bool isTls() const { return tls_; }
  // "SHA256/..." in upper case, or empty.
  const std::string& keyprint() const { return keyprint_; }
  // "host" when the port was not given, else "host:port": what is shown and
  // stored (a hub list's address). An encrypted hub's of our protocol
  // begins with "vxhubs://" and ends with "/?kp=" and the keyprint when it
  // has one; the newer protocol's has its scheme in front.
  std::string text() const;
  // Always "host:port", so that "hub" and "hub:411" are one hub.
  std::string hostAndPort() const;
  // "host:port", with "vxhubs://" in front for an encrypted hub: the name
  // under which its keyprint is remembered.
  std::string endpoint() const;
  bool sameHub(const vxHubAddress& other) const {
    return host_ == other.host_ && port_ == other.port_ && protocol_ == other.protocol_ &&
           tls_ == other.tls_;
  }

 private:
  std::string host_;
  unsigned short port_ = kDefaultPort;
  bool portGiven_ = false;
  Protocol protocol_ = Protocol::older;
  bool tls_ = false;
  std::string keyprint_;
};
