/*
 * Loads the private ID from its file, or makes and saves a new one, and derives the public ID from
 * it by hashing. loadOrCreate tries the file first, sets aside one it can't use, then draws random
 * bytes and writes them to disk before it hands out the identity. The constructor computes the
 * hash and both texts, so the four values of an object agree.
 */
#include "vxAdcIdentity.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "kovFiles.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxLog.h"

namespace {

bool readPid(const char* text, int64_t length, vxTigerTree::Hash* pid) {
  // One line: the base32 text, and the line feed we write after it.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
  // The 24 bytes are 192 bits; at 5 bits a character they need 39 characters. A length of zero or
  // less skips the trimming above and is refused here without reading text.
  if (length != base32HashLength) return false;
  size_t decoded = 0;
  return base32Decode(text, base32HashLength, pid->data(), pid->size(), &decoded, false);
}

void keepDamagedFile(const char* path) {
  kovOwned<char> aside(concat(path, ".damaged"));
  // Clears the name for the move, so only the latest damaged file is kept.
  deleteFile(aside);
  if (moveFile(aside, path)) {
    vxLog(vxLogLevel::warning,
          "The private ID in %s was damaged; it is kept as %s and a new one is made", path,
          aside.get());
  } else {
    vxLog(vxLogLevel::warning,
          "The private ID in %s was damaged and could not be set aside; a new one replaces it",
          path);
  }
}

}  // namespace

bool fillWithRandomBytes(uint8_t* bytes, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what is filled.
    ssize_t got = getrandom(bytes + filled, length - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      vxLog(vxLogLevel::error, "getrandom: %s", strerror(errno));
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

vxAdcIdentity::vxAdcIdentity(const vxTigerTree::Hash& pid)
    : pid(pid), cid(tigerHash(pid.data(), pid.size())) {
  base32FromHash(pid, pidText);
  base32FromHash(cid, cidText);
}

vxAdcIdentity* vxAdcIdentity::loadOrCreate(const char* path) {
  kovAssert(path != nullptr);
  vxTigerTree::Hash pid{};
  if (kovFileExists(path)) {
    char* raw = nullptr;
    int64_t length = readWholeFile(&raw, path);
    kovOwned<char> text(raw);
    if (readPid(text, length, &pid)) return new vxAdcIdentity(pid);
    keepDamagedFile(path);
  }
  if (!fillWithRandomBytes(pid.data(), pid.size())) {
    vxLog(vxLogLevel::error,
          "No random bytes for a private ID: hubs of the newer protocol cannot be used");
    return nullptr;
  }
  vxAdcIdentity* identity = new vxAdcIdentity(pid);
  char line[base32HashLength + 2];
  memcpy(line, identity->pidText, base32HashLength);
  line[base32HashLength] = '\n';
  line[base32HashLength + 1] = '\0';
  // Writes 40 bytes, the 39 characters and the line feed; the NUL stays out of the file.
  if (!replaceFileAtomically(path, line, base32HashLength + 1)) {
    vxLog(vxLogLevel::error, "The private ID could not be written to %s", path);
    delete identity;
    return nullptr;
  }
  return identity;
}

vxAdcIdentity* vxAdcIdentity::loadOrCreate() {
  kovAssert(supportDir != nullptr);
  kovOwned<char> path(concat(supportDir, kFileName));
  return loadOrCreate(path);
}

bool vxAdcIdentity::cidMatchesPid(const char* cidText, const char* pidText) {
  kovAssert(cidText != nullptr && pidText != nullptr);
  vxTigerTree::Hash pid{};
  size_t decoded = 0;
  // A shorter text may decode to fewer bytes, so the count is checked too.
  if (!base32Decode(pidText, strlen(pidText), pid.data(), pid.size(), &decoded, false) ||
      decoded != pid.size())
    return false;
  vxAdcIdentity identity(pid);
  return strcmp(identity.cidText, cidText) == 0;
}
