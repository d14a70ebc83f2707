#include "vxURL.h"

#include <cctype>
#include <cstring>
#include <string>

#include <strings.h>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxHubAddress.h"
#include "vxSettingsKeys.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"

namespace {

constexpr const char* kScheme = "vxhub";
constexpr const char* kTlsScheme = "vxhubs";
constexpr char kKeyprintQuery[] = "?kp=";
constexpr char kKeyprintPrefix[] = "SHA256/";
constexpr size_t kKeyprintLetters = 52;

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The length of "scheme:" when the text begins with the `length` bytes of
// scheme and a colon, in any case; else 0.
int matchScheme(const char* text, const char* scheme, size_t length) {
  if (length == 0) return 0;
  for (size_t i = 0; i < length; ++i)
    if (lowered(text[i]) != lowered(scheme[i])) return 0;  // also stops at a short text's NUL
  return text[length] == ':' ? static_cast<int>(length + 1) : 0;
}

// The further schemes of a setting ("NetLinkSchemes", "NetTlsLinkSchemes"),
// one comma-separated name at a time.
int matchConfiguredScheme(const char* text, const vxSettings::TextSetting& setting) {
  if (vxPrefs == nullptr) return 0;
  const char* p = vxPrefs->getString(setting);
  while (*p != '\0') {
    while (isBlank(*p) || *p == ',') ++p;
    const char* end = p;
    while (*end != '\0' && *end != ',') ++end;
    const char* last = end;
    while (last > p && isBlank(last[-1])) --last;
    int matched = matchScheme(text, p, static_cast<size_t>(last - p));
    if (matched > 0) return matched;
    p = end;
  }
  return 0;
}

// Bytes that would end or split a command of the protocol, or corrupt a line
// of the queue file, when a piece is sent as a nick or a path.
bool protocolCanCarry(const char* piece) {
  for (const char* p = piece; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '|' || c == '$' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The non-empty pieces between slashes, at most kLinkMostPieces + 1 of them
// (one more is enough to tell a link that has too many).
int splitPieces(const char* rest, char** pieces) {
  int count = 0;
  const char* p = rest;
  while (*p && count <= kLinkMostPieces) {
    const char* slash = strchr(p, '/');
    size_t length = slash ? static_cast<size_t>(slash - p) : strlen(p);
    if (length > 0) {
      char* piece = static_cast<char*>(kovAlloc(static_cast<int>(length + 1)));
      memcpy(piece, p, length);
      piece[length] = 0;
      pieces[count++] = piece;
    }
    p += length;
    if (*p == '/') ++p;
  }
  return count;
}

char* joinFilePieces(char** pieces, int first, int count) {
  size_t length = 0;
  for (int i = first; i < count; ++i) length += 1 + strlen(pieces[i]);
  char* file = static_cast<char*>(kovAlloc(static_cast<int>(length + 1)));
  char* out = file;
  for (int i = first; i < count; ++i) {
    *out++ = '/';
    size_t pieceLength = strlen(pieces[i]);
    memcpy(out, pieces[i], pieceLength);
    out += pieceLength;
  }
  *out = 0;
  return file;
}

bool piecesAreSafe(char** pieces, int count) {
  // A wrapped or empty port would send us to a hub the link did not name.
  if (!vxHubAddress::readHostAndPort(pieces[0], nullptr, nullptr, nullptr)) return false;
  for (int i = 0; i < count; ++i)
    if (!protocolCanCarry(pieces[i])) return false;
  return true;
}

}  // namespace

vxURL::~vxURL() {
  if (address != nullptr) kovFree(address);
  if (file != nullptr) kovFree(file);
  if (user != nullptr) kovFree(user);
  if (keyprint != nullptr) kovFree(keyprint);
}

int linkSchemeLength(const char* text, bool* tls) {
  kovAssert(text != nullptr);
  int plain = matchScheme(text, kScheme, strlen(kScheme));
  if (plain == 0) plain = matchConfiguredScheme(text, vxSettings::netLinkSchemesSetting);
  int secure = matchScheme(text, kTlsScheme, strlen(kTlsScheme));
  if (secure == 0) secure = matchConfiguredScheme(text, vxSettings::netTlsLinkSchemesSetting);
  if (tls != nullptr) *tls = plain == 0 && secure > 0;
  return plain > 0 ? plain : secure;
}

bool isKeyprintText(const char* text) {
  kovAssert(text != nullptr);
  size_t prefix = strlen(kKeyprintPrefix);
  if (strncasecmp(text, kKeyprintPrefix, prefix) != 0) return false;
  const char* letters = text + prefix;
  if (strlen(letters) != kKeyprintLetters) return false;
  for (const char* p = letters; *p != '\0'; ++p) {
    char c = lowered(*p);
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

vxURL* parseLink(const char* text) {
  kovAssert(text != nullptr);
  bool tls = false;
  std::string rest = text + linkSchemeLength(text, &tls);
  // The query is the link's last part; a file name that holds "?kp="
  // followed by something else would be a link nobody can tell apart.
  std::string keyprint;
  size_t query = rest.rfind(kKeyprintQuery);
  if (query != std::string::npos) {
    keyprint = rest.substr(query + strlen(kKeyprintQuery));
    if (!isKeyprintText(keyprint.c_str())) return nullptr;
    for (char& c : keyprint) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    rest.erase(query);
  }
  if (rest.size() < 3 || rest[0] != '/' || rest[1] != '/') return nullptr;
  char* pieces[kLinkMostPieces + 1];
  int count = splitPieces(rest.c_str(), pieces);
  vxURL* link = nullptr;
  if (count > 0 && count <= kLinkMostPieces && piecesAreSafe(pieces, count)) {
    link = new vxURL;
    link->address = copyString(pieces[0]);
    link->tls = tls;
    if (!keyprint.empty()) link->keyprint = copyString(keyprint.c_str());
    if (count >= 2) link->user = copyString(pieces[1]);
    if (count >= 3) link->file = joinFilePieces(pieces, 2, count);
  }
  for (int i = 0; i < count; ++i) kovFree(pieces[i]);
  return link;
}

char* remotePathOfLinkFile(const char* file) {
  kovAssert(file != nullptr);
  char* path = copyString(file[0] == '/' ? file + 1 : file);
  replaceChar(path, static_cast<int>(strlen(path)), '/', '\\');
  return path;
}

void queueLinkRequests(const vxURL* link, vxPeerManager* peers) {
  kovAssert(link != nullptr);
  kovAssert(peers != nullptr);
  if (link->user == nullptr) return;
  if (link->file != nullptr) {
    kovOwned<char> remotePath(remotePathOfLinkFile(link->file));
    peers->queueDownload(remotePath, link->user, 0, nullptr, nullptr, nullptr);
    return;
  }
  vxQueue* queue = peers->getQueue();
  queue->resume(link->user);
  queue->add(new vxQueuedFile(link->user));
}
