#include "vxQueuedFile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxLatin1.h"
#include "vxSettingsKeys.h"

namespace {
constexpr int kSerialisedPieces = 7;

char* defaultLocalPath(const char* remotePath) {
  int lastBackslash = -1;
  for (int i = 0; remotePath[i] != '\0'; i++) {
    if (remotePath[i] == '\\') lastBackslash = i;
  }
  kovOwned<char> name(localNameComponent(remotePath + lastBackslash + 1));
  kovOwned<char> folder(downloadFolderPath());
  return concat(folder, name);
}
}  // namespace

vxQueuedFile::vxQueuedFile(const char* nick, const char* remotePath, int64_t size, int reserved,
                           const char* localPath)
    : reserved(reserved), size(size) {
  kovAssert(nick != nullptr && remotePath != nullptr);
  user = copyString(nick);
  this->remotePath = copyString(remotePath);
  this->localPath = localPath != nullptr ? copyString(localPath) : defaultLocalPath(remotePath);
}

vxQueuedFile::vxQueuedFile(const char* nick) : flags(kFileList) {
  kovAssert(nick != nullptr);
  user = copyString(nick);
  remotePath = copyString(plainListName());
  localPath = cachedListPath(nick, ".vxlst");
}

vxQueuedFile::~vxQueuedFile() {
  kovFree(localPath);
  kovFree(remotePath);
  kovFree(user);
  if (hash != nullptr) kovFree(hash);
  if (textCache != nullptr) kovFree(textCache);
}

vxQueuedFile* vxQueuedFile::parse(const char* from) {
  kovAssert(from != NULL);
  int count = 0;
  char** pieces = splited(from, "|", &count);
  vxQueuedFile* file = nullptr;
  if (count == kSerialisedPieces && isAllDigits(pieces[0]) && isAllDigits(pieces[1]) &&
      isAllDigits(pieces[2])) {
    file = new vxQueuedFile();
    file->flags = static_cast<int>(parseInt64(pieces[0], 10));
    file->reserved = static_cast<int>(parseInt64(pieces[1], 10));
    file->size = parseInt64(pieces[2], 10);
    file->localPath = copyString(pieces[3]);
    file->remotePath = copyString(pieces[4]);
    file->user = copyString(pieces[5]);
  }
  freeStrings(pieces, count);
  return file;
}

void vxQueuedFile::setLocalPath(const char* path) {
  kovAssert(path != nullptr);
  char* copy = copyString(path);
  kovFree(localPath);
  localPath = copy;
}

void vxQueuedFile::setHash(const char* tth) {
  char* copy = tth != nullptr ? copyString(tth) : nullptr;
  if (hash != nullptr) kovFree(hash);
  hash = copy;
}

const char* vxQueuedFile::toString() {
  if (textCache != nullptr) kovFree(textCache);
  int length = snprintf(nullptr, 0, "%d|%d|%" PRId64 "|%s|%s|%s|", flags, reserved, size, localPath,
                        remotePath, user);
  textCache = static_cast<char*>(kovAlloc(length + 1));
  snprintf(textCache, static_cast<size_t>(length) + 1, "%d|%d|%" PRId64 "|%s|%s|%s|", flags,
           reserved, size, localPath, remotePath, user);
  return textCache;
}

char* localNameComponent(const char* text) {
  kovAssert(text != nullptr);
  // Peers name files in Latin-1, the file system in UTF-8 (as the own list
  // reads it), so that a downloaded "caf\xE9" shows as café.
  kovOwned<char> name(utf8FromLatin1(text));
  return localNameFromUtf8(name.get());
}

char* localNameFromUtf8(const char* utf8) {
  kovAssert(utf8 != nullptr);
  if (utf8[0] == '\0' || streqv(utf8, ".") || streqv(utf8, "..")) return copyString("_");
  char* name = copyString(utf8);
  for (char* c = name; *c != '\0'; c++) {
    if (*c == '/') *c = '_';
  }
  return name;
}

char* folderWithSlash(const char* folder) {
  kovAssert(folder != nullptr);
  int length = static_cast<int>(strlen(folder));
  if (length > 0 && folder[length - 1] == '/') return copyString(folder);
  return concat(folder, "/");
}

// A setting saved without the slash still names a folder rather than a
// file-name prefix.
char* downloadFolderPath() {
  const char* folder = downloadsDir != nullptr ? downloadsDir : "";
  if (vxPrefs != nullptr) folder = vxPrefs->getString(vxSettings::vxDownloadDirectory, folder);
  if (folder[0] == '\0' && downloadsDir != nullptr) folder = downloadsDir;
  return folderWithSlash(folder);
}

const char* plainListName() {
  const vxSettings::TextSetting& setting = vxSettings::netListNameSetting;
  const char* name = vxPrefs != nullptr ? vxPrefs->getString(setting.key, setting.fallback) : "";
  // "$" and "|" would end the name early inside "$Get NAME$1|".
  bool usable = name[0] != '\0' && strpbrk(name, "$|") == nullptr;
  return usable ? name : setting.fallback;
}

char* cachedListPath(const char* nick, const char* extension) {
  kovAssert(listsDir != nullptr);
  kovOwned<char> name(localNameComponent(nick));
  return concat(listsDir, name, extension);
}

bool hasCachedFileList(const char* nick) {
  return kovFileExists(kovOwned<char>(cachedListPath(nick, ".vxlst")));
}
