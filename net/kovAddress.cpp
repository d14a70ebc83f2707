/*
 * Splits a text into host and port, and turns such a pair into an IPv4 socket address.
 * Constructors and assignment store their fields through assign, which allocates both texts
 * without freeing old ones, so release must come first on an object that already holds some.
 * resolveIPv4 works on plain arguments and shares no state with the class.
 */
#include "kovAddress.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"

namespace {

// The C library's decimal reading, wrapped to 16 bits as a port field holds
// it: "70000" gives 4464, "" and "x" give 0.
unsigned short parsePort(const char* digits) {
  long value = strtol(digits, nullptr, 10);
  // The mask wraps negative numbers too: "-1" gives 65535.
  return static_cast<unsigned short>(static_cast<unsigned long>(value) & 0xFFFFu);
}

}  // namespace

kovAddress::kovAddress(const char* text, unsigned short defaultPort)
    : portNumber(0), hostText(nullptr), text(nullptr) {
  kovAssert(text != nullptr);
  const char* colon = strchr(text, ':');
  if (colon == nullptr) {
    assign(text, defaultPort);
    return;
  }
  // The temporary owner keeps the host until assign has copied it. "hub:411:9" gives "hub" and
  // 411, since strtol stops at the second colon.
  assign(kovOwned<char>(copyBeforeChar(text, ':')), parsePort(colon + 1));
}

kovAddress::kovAddress(const kovAddress& other)
    : kovSerializeable(other), portNumber(0), hostText(nullptr), text(nullptr) {
  // Copies the texts, since each object frees its own.
  assign(other.hostText, other.portNumber);
}

kovAddress& kovAddress::operator=(const kovAddress& other) {
  // On self-assignment, release would free the host that assign is about to read.
  if (this == &other) return *this;
  release();
  assign(other.hostText, other.portNumber);
  return *this;
}

kovAddress::~kovAddress() { release(); }

void kovAddress::assign(const char* newHost, unsigned short newPort) {
  portNumber = newPort;
  hostText = copyString(newHost);
  int size = static_cast<int>(strlen(newHost)) + 7;  // ':', five digits, NUL
  text = static_cast<char*>(kovAlloc(size));
  snprintf(text, size, "%s:%u", newHost, static_cast<unsigned>(newPort));
}

void kovAddress::release() {
  kovFree(hostText);
  kovFree(text);
  hostText = nullptr;
  text = nullptr;
}

bool resolveIPv4(const char* host, unsigned short port, sockaddr_in* out) {
  kovAssert(host != NULL && out != NULL);
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (isdigit(static_cast<unsigned char>(host[0])) && inet_pton(AF_INET, host, &out->sin_addr) == 1)
    return true;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // Takes the first address found; the port set above stays, as the lookup was given no service.
  out->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}
