#pragma once

class vxPeerManager;

// A hub link, "vxhub://host[:port][/user[/path/of/file]]": a hub and,
// optionally, a user on it and a file of that user. Every field is an owned
// text or null.
struct vxURL {
  vxURL() = default;
  ~vxURL();
  vxURL(const vxURL&) = delete;
  vxURL& operator=(const vxURL&) = delete;

  char* address = nullptr;  // host or host:port
  // "vxhubs:" or a scheme of "NetTlsLinkSchemes": the hub is reached over TLS.
  bool tls = false;
  // A "?kp=SHA256/..." at the end (also "/?kp="): the keyprint the hub's
  // certificate must have, upper case; null when none is given.
  char* keyprint = nullptr;
  char* file = nullptr;  // "/Music/Live/track.mp3"; null when no file is named
  char* user = nullptr;  // the nick; null when no user is named
};

// A link has at most this many pieces between its slashes.
constexpr int kLinkMostPieces = 31;

// The length of the link scheme with its ":" at the front of the text, in
// any case: "vxhub:" or one of the schemes the settings key
// "NetLinkSchemes" adds, or a scheme of an encrypted hub, "vxhubs:" or one
// of "NetTlsLinkSchemes" (each comma-separated, blanks around them
// ignored); 0 when the text begins with none. *tls (when given) tells an
// encrypted hub's scheme.
int linkSchemeLength(const char* text, bool* tls = nullptr);

// Whether the text is a keyprint: "SHA256/" and 52 base32 letters, in any
// case.
bool isKeyprintText(const char* text);

// The link in the text, or null when it is none. A link scheme
// (linkSchemeLength) is dropped from the front; the rest must begin with
// "//", and a keyprint query ("?kp=", isKeyprintText) may end it. Empty
// pieces
// between slashes are ignored: piece 0 is the address, piece 1 the user,
// the others the file. Links come from outside the program, so a piece that
// the protocol cannot carry ("|", "$" or a control byte), an empty host and
// a port that is not a number from 1 to 65535 make the text no link.
// A new record owned by the caller.
vxURL* parseLink(const char* text);

// The file part of a link as a remote path of the protocol: the leading "/"
// dropped and every "/" a backslash ("Music\Live\track.mp3"). A new text.
char* remotePathOfLinkFile(const char* file);

// What a link asks of the transfers before its hub is connected: with a user
// and a file, the file is queued for download from the user (size unknown,
// into the download folder), and a connection is asked for when there is
// none; with a user only, the user is resumed and the user's file list is
// queued, without asking for a connection yet. A link with only an address
// queues nothing. The caller then opens a new hub tab on link->address.
void queueLinkRequests(const vxURL* link, vxPeerManager* peers);
