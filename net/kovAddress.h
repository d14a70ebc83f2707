#pragma once

#include "kovSerializeable.h"

struct sockaddr_in;

// A host and port: the name of a hub or a peer. The host is a name or a
// dotted quad, without the port; toString() gives "host:port".
class kovAddress : public kovSerializeable {
 public:
  // "host:port" takes the port after the first ':' (read as a decimal
  // number and truncated to 16 bits); a text without ':' gets defaultPort.
  kovAddress(const char* text, unsigned short defaultPort);
  kovAddress(const kovAddress& other);
  kovAddress& operator=(const kovAddress& other);
  ~kovAddress() override;

  // The fields themselves, not copies.
  const char* host() const { return hostText; }
  unsigned short port() const { return portNumber; }
  const char* toString() const override { return text; }

 private:
  void assign(const char* newHost, unsigned short newPort);
  void release();

  unsigned short portNumber;
  char* hostText;
  char* text;
};

// The IPv4 socket address of a host text and a port, for both sockets: four
// dotted decimal numbers are used as they stand; anything else, a text that
// begins with a digit but is no dotted quad included, is looked up by name
// (blocking). False when the name cannot be resolved.
bool resolveIPv4(const char* host, unsigned short port, sockaddr_in* out);
