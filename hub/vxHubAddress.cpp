/*
 * Reads a hub's address from typed text, a link or a hub's own text, and writes it back in forms
 * for display and for comparison. The parse method tries the newer protocol's schemes first, then
 * links, then a plain host, and each of these ways splits host from port in readHostAndPort. A
 * hub's own text goes through kovAddress instead, without those checks. Whether a port was given
 * is kept beside the number, because only the shown text depends on it.
 */
#include "vxHubAddress.h"

#include <cstring>
#include <strings.h>
#include <utility>

#include "kovAddress.h"
#include "kovStrings.h"
#include "vxURL.h"

namespace {

constexpr long kHighestPort = 65535;
constexpr size_t kMostPortDigits = 5;
constexpr char kTlsPrefix[] = "vxhubs://";

// Bytes no typed host holds: blanks, the protocol's separators, slashes
// (a link without its scheme) and control bytes.
bool typedHostCanHold(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // As a signed char, a byte above 0x7F could be negative and be refused as a control byte.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 0x7F || strchr("|$/\\", c) != nullptr) return false;
  }
  return true;
}

constexpr char kAdcScheme[] = "adc://";
constexpr char kAdcsScheme[] = "adcs://";

// The length of the scheme at the front, in any case; 0 when it is not there.
size_t schemeAt(const char* text, const char* scheme) {
  size_t length = strlen(scheme);
  return strncasecmp(text, scheme, length) == 0 ? length : 0;
}

}  // namespace

vxHubAddress::vxHubAddress(std::string host, unsigned short port, bool portGiven)
    : host_(std::move(host)), port_(port), portGiven_(portGiven) {}

vxHubAddress::vxHubAddress(std::string host, unsigned short port, Protocol protocol, bool tls)
    : host_(std::move(host)), port_(port), portGiven_(true), protocol_(protocol), tls_(tls) {}

// "adc://host:port" or "adcs://host:port": these hubs have no usual port.
static bool parseNewerProtocol(const char* text, vxHubAddress* out, bool* matched) {
  size_t scheme = schemeAt(text, kAdcsScheme);
  bool tls = scheme > 0;
  if (!tls) scheme = schemeAt(text, kAdcScheme);
  *matched = scheme > 0;
  if (!*matched) return false;
  std::string rest = text + scheme;
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host;
  unsigned short port = 0;
  bool portGiven = false;
  if (!typedHostCanHold(rest.c_str()) ||
      !vxHubAddress::readHostAndPort(rest.c_str(), &host, &port, &portGiven) || !portGiven)
    return false;
  *out = vxHubAddress(std::move(host), port, vxHubAddress::Protocol::newer, tls);
  return true;
}

vxHubAddress vxHubAddress::encrypted(std::string host, unsigned short port, bool portGiven,
                                     std::string keyprint) {
  vxHubAddress address(std::move(host), port, portGiven);
  address.tls_ = true;
  address.keyprint_ = std::move(keyprint);
  return address;
}

bool vxHubAddress::readHostAndPort(const char* text, std::string* host, unsigned short* port,
                                   bool* portGiven) {
  const char* colon = strchr(text, ':');
  // An empty text and one that begins with ':' both lack a host.
  if (colon == text || text[0] == '\0') return false;
  unsigned short number = kDefaultPort;
  if (colon != nullptr) {
    const char* digits = colon + 1;
    size_t count = strlen(digits);
    // The digit limit keeps the number small enough for the conversion below: "99999" gets past it
    // and fails the range check, while "000411" is refused for its length. A second colon fails
    // the digits test.
    if (count == 0 || count > kMostPortDigits || !isAllDigits(digits)) return false;
    long value = static_cast<long>(parseInt64(digits, 10));
    if (value < 1 || value > kHighestPort) return false;
    number = static_cast<unsigned short>(value);
  }
  // The parts are handed out only after every check has passed, so a refused text leaves the
  // caller's variables as they were.
  if (host != nullptr)
    host->assign(text, colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text));
  if (port != nullptr) *port = number;
  if (portGiven != nullptr) *portGiven = colon != nullptr;
  return true;
}

bool vxHubAddress::parse(const char* text, vxHubAddress* out) {
  std::string host;
  unsigned short port = kDefaultPort;
  bool portGiven = false;
  bool newer = false;
  bool readNewer = parseNewerProtocol(text, out, &newer);
  // Once a newer scheme is recognised its answer is final, good or bad.
  if (newer) return readNewer;
  if (linkSchemeLength(text) > 0) {
    vxURL* link = parseLink(text);
    bool read = link != nullptr && fromLink(*link, out);
    // The parsed link belongs to this method; fromLink copies what it needs into the address
    // before the link goes.
    delete link;
    return read;
  }
  if (!typedHostCanHold(text) || !readHostAndPort(text, &host, &port, &portGiven)) return false;
  *out = vxHubAddress(std::move(host), port, portGiven);
  return true;
}

bool vxHubAddress::fromLink(const vxURL& link, vxHubAddress* out) {
  std::string host;
  unsigned short port = kDefaultPort;
  bool portGiven = false;
  if (link.address == nullptr || !readHostAndPort(link.address, &host, &port, &portGiven))
    return false;
  // A keyprint means nothing to a hub that shows no certificate.
  if (!link.tls && link.keyprint != nullptr) return false;
  *out = link.tls ? encrypted(std::move(host), port, portGiven,
                              link.keyprint != nullptr ? link.keyprint : "")
                  : vxHubAddress(std::move(host), port, portGiven);
  return true;
}

vxHubAddress vxHubAddress::fromHubText(const char* text) {
  kovAddress read(text, kDefaultPort);
  // Any ':' in the text marks the port as given, whatever follows it; the number itself is the one
  // kovAddress read.
  return vxHubAddress(read.host(), read.port(), strchr(text, ':') != nullptr);
}

std::string vxHubAddress::text() const {
  if (protocol_ == Protocol::newer) return (tls_ ? kAdcsScheme : kAdcScheme) + hostAndPort();
  // A hub typed as "hub" is shown as "hub", and one typed as "hub:411" keeps its port, though both
  // hold port 411.
  std::string shown = portGiven_ ? hostAndPort() : host_;
  if (!tls_) return shown;
  return std::string(kTlsPrefix) + shown + (keyprint_.empty() ? "" : "/?kp=" + keyprint_);
}

std::string vxHubAddress::endpoint() const {
  if (protocol_ == Protocol::newer) return (tls_ ? kAdcsScheme : kAdcScheme) + hostAndPort();
  return std::string(tls_ ? kTlsPrefix : "") + hostAndPort();
}

std::string vxHubAddress::hostAndPort() const { return host_ + ":" + std::to_string(port_); }
