#pragma once

#include <map>
#include <set>
#include <string>

// What the command line asks of the test hub.
struct HubOptions {
  // The older protocol ("$Lock", "|"), or the newer one (SUP, SID, INF, LF).
  enum class Protocol { Older, Newer };
  Protocol protocol = Protocol::Older;
  int port = 411;
  std::string name = "Vexlin Test Hub";
  std::map<std::string, std::string> passwords;  // registered nick -> password
  std::set<std::string> operators;
  bool verbose = false;
  long long floodWithoutPipe = 0;  // bytes without "|" sent after the lock
  bool refuseAllNicks = false;
  int fakeUsers = 0;              // users that are listed but have no connection
  std::string keyEscape = "VXN";  // the letters inside the key's escapes
  // The lock offers the extended protocol; clients that send $Supports get
  // the hub's features whether or not this is set.
  bool extended = false;
  // Sent "$ForceMove <redirect>" and closed instead of a login, when set.
  std::string redirect;
  // Sent "$HubIsFull" and closed instead of a login.
  bool full = false;
  // This nick is kicked as soon as it has logged in: the kick line goes to
  // everyone, then its connection is closed.
  std::string kick;
  // With kick: "$ForceMove <kickTo>" follows the kick line.
  std::string kickTo;
  // With both: TLS from the first byte, with this certificate and key (PEM
  // files); the same protocol runs inside.
  std::string tlsCertificate;
  std::string tlsKey;
  // The newer protocol's password nonce, base32; random per login when empty.
  std::string nonce;

  // Fills `options` from argv; on a bad argument writes why to `error`.
  static bool parse(int argc, char** argv, HubOptions& options, std::string& error);
  static const char* usage();
};
