/*
 * Turns a transfer request into one line of text and back, and works out where on disk the
 * requested file goes. parse splits the line at "|" and hands the optional pieces to
 * readOptionalField, which applies them through the record's own setters; toString writes the
 * fields in the order parse expects. A name supplied by a peer is converted to UTF-8 and made a
 * single path component before a folder ending in "/" is put in front of it. The path helpers that
 * return a plain char* give the caller a new text to free.
 */
#include "vxQueuedFile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxLatin1.h"
#include "vxSettingsKeys.h"
#include "vxTigerTree.h"

namespace {
// Six fields each end in "|", so splitting gives six pieces and an empty seventh.
constexpr int kSerialisedPieces = 7;
constexpr char kPriorityField[] = "priority=";
// Indexed by vxPriority, so the order must follow the enum. The names are also written to the
// queue file: after a rename, parse refuses records that hold the old one.
constexpr const char* kPriorityNames[kPriorityCount] = {"paused", "lowest", "low",
                                                        "normal", "high",   "highest"};

char* defaultLocalPath(const char* remotePath) {
  kovOwned<char> folder(downloadFolderPath());
  return localPathIn(folder, remotePath);
}
}  // namespace

char* localPathIn(const char* folder, const char* remotePath) {
  kovAssert(folder != nullptr && remotePath != nullptr);
  // Starting at -1 makes a path without a backslash count as all name, since the name begins one
  // past this index. In "Share\a.mp3" the backslash is at 5 and the name starts at 6. A path that
  // uses "/" is taken whole, and its slashes become "_".
  int lastBackslash = -1;
  for (int i = 0; remotePath[i] != '\0'; i++) {
    if (remotePath[i] == '\\') lastBackslash = i;
  }
  kovOwned<char> name(localNameComponent(remotePath + lastBackslash + 1));
  kovOwned<char> slashed(folderWithSlash(folder));
  return concat(slashed, name);
}

char* localFolderIn(const char* folder, const char* remoteName) {
  kovAssert(folder != nullptr && remoteName != nullptr);
  kovOwned<char> name(localNameComponent(remoteName));
  kovOwned<char> slashed(folderWithSlash(folder));
  return concat(slashed, name, "/");
}

vxQueuedFile::vxQueuedFile(const char* nick, const char* remotePath, int64_t size, int reserved,
                           const char* localPath)
    : reserved(reserved), size(size) {
  kovAssert(nick != nullptr && remotePath != nullptr);
  user.reset(copyString(nick));
  this->remotePath.reset(copyString(remotePath));
  this->localPath.reset(localPath != nullptr ? copyString(localPath)
                                             : defaultLocalPath(remotePath));
}

// Size and reserved stay 0. The list name is copied because plainListName's pointer lasts only
// until the setting changes.
vxQueuedFile::vxQueuedFile(const char* nick) : flags(kFileList) {
  kovAssert(nick != nullptr);
  user.reset(copyString(nick));
  remotePath.reset(copyString(plainListName()));
  localPath.reset(cachedListPath(nick, ".vxlst"));
}

vxQueuedFile::~vxQueuedFile() = default;

namespace {
// The optional fields after the user: a well-formed hash and the held mark,
// each at most once, and named fields "name=value", of which only
// "priority=NAME" is known (other names are skipped, for later programs).
bool readOptionalField(vxQueuedFile* file, const char* field) {
  // The sizeof includes the terminating zero, hence the - 1. An unknown priority name refuses the
  // whole record; when the field is repeated, the last one wins.
  if (strncmp(field, kPriorityField, sizeof kPriorityField - 1) == 0) {
    int priority = priorityNamed(field + sizeof kPriorityField - 1);
    if (priority < 0) return false;
    file->setPriority(priority);
    return true;
  }
  if (streqv(field, vxQueuedFile::kHeldField)) {
    if (file->isHeld()) return false;
    file->setHeld(true);
    return true;
  }
  size_t prefix = sizeof vxQueuedFile::kHashField - 1;
  vxTigerTree::Hash root;
  if (strncmp(field, vxQueuedFile::kHashField, prefix) == 0) {
    if (file->getHash() != nullptr || !hashFromBase32(field + prefix, &root)) return false;
    file->setHash(field + prefix);
    return true;
  }
  // "colour=red" is skipped while a bare "colour" refuses the record. A skipped field is not
  // stored, so the next toString writes the record without it.
  return strchr(field, '=') != nullptr;
}
}  // namespace

vxQueuedFile* vxQueuedFile::parse(const char* from) {
  kovAssert(from != NULL);
  int count = 0;
  char** pieces = splited(from, "|", &count);
  vxQueuedFile* file = nullptr;
  // Optional fields end in "|" too: the last piece is then empty.
  bool shaped =
      count == kSerialisedPieces || (count > kSerialisedPieces && pieces[count - 1][0] == '\0');
  // The shape is tested first because the digit checks index pieces that a shorter text would not
  // have.
  if (shaped && isAllDigits(pieces[0]) && isAllDigits(pieces[1]) && isAllDigits(pieces[2])) {
    file = new vxQueuedFile();
    file->flags = static_cast<int>(parseInt64(pieces[0], 10));
    file->reserved = static_cast<int>(parseInt64(pieces[1], 10));
    file->size = parseInt64(pieces[2], 10);
    file->localPath.reset(copyString(pieces[3]));
    file->remotePath.reset(copyString(pieces[4]));
    file->user.reset(copyString(pieces[5]));
    // "0|0|5|l|r|u|HELD|" gives eight pieces: index 6 is "HELD", index 7 is the empty end and is
    // not visited. With exactly seven pieces the loop does not run and the defaults stay.
    for (int i = kSerialisedPieces - 1; i < count - 1 && file != nullptr; i++) {
      if (!readOptionalField(file, pieces[i])) {
        delete file;
        file = nullptr;
      }
    }
  }
  freeStrings(pieces, count);
  return file;
}

void vxQueuedFile::setLocalPath(const char* path) {
  kovAssert(path != nullptr);
  // The copy is made before the old text is released, so the record's own getLocalPath() may be
  // passed in.
  localPath.reset(copyString(path));
}

void vxQueuedFile::setHash(const char* tth) {
  hash.reset(tth != nullptr ? copyString(tth) : nullptr);
}

void vxQueuedFile::setPriority(int newPriority) {
  if (newPriority < kPriorityPaused) newPriority = kPriorityPaused;
  if (newPriority > kPriorityHighest) newPriority = kPriorityHighest;
  priority = newPriority;
}

void vxQueuedFile::setProblem(const char* text) {
  problem.reset(text != nullptr ? copyString(text) : nullptr);
}

// A file without a hash, not held and at the normal priority keeps the
// older form byte for byte, so that an older program still reads its
// record. Only a hash that parse reads back is written: any other would
// cost the whole record at the next load.
const char* vxQueuedFile::toString() {
  vxTigerTree::Hash root;
  // The decoded root is not used; decoding only tests the text the way readOptionalField will.
  bool withHash = hash.get() != nullptr && hashFromBase32(hash.get(), &root);
  bool ranked = priority != kPriorityNormal;
  // The last eight slots are three for the hash, two for the held mark and three for the priority,
  // empty when unused. A held file at low priority ends in "HELD|priority=low|".
  const char* format = "%d|%d|%" PRId64 "|%s|%s|%s|%s%s%s%s%s%s%s%s";
  auto print = [&](char* out, size_t room) {
    return snprintf(out, room, format, flags, reserved, size, localPath.get(), remotePath.get(),
                    user.get(), withHash ? kHashField : "", withHash ? hash.get() : "",
                    withHash ? "|" : "", held ? kHeldField : "", held ? "|" : "",
                    ranked ? kPriorityField : "", ranked ? priorityName(priority) : "",
                    ranked ? "|" : "");
  };
  // With no room snprintf only returns the length, without the terminating zero. Both passes go
  // through one lambda so that the measured and the written text cannot differ.
  int length = print(nullptr, 0);
  auto* text = static_cast<char*>(kovAlloc(length + 1));
  print(text, static_cast<size_t>(length) + 1);
  textCache.reset(text);
  return textCache.get();
}

const char* priorityName(int priority) {
  // setPriority clamps its value, so toString never gets null from here.
  if (priority < 0 || priority >= kPriorityCount) return nullptr;
  return kPriorityNames[priority];
}

int priorityNamed(const char* name) {
  kovAssert(name != nullptr);
  for (int i = 0; i < kPriorityCount; i++) {
    if (strcasecmp(name, kPriorityNames[i]) == 0) return i;
  }
  return -1;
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
  // Joined to a folder, an empty name or "." would mean the folder itself and ".." its parent.
  if (utf8[0] == '\0' || streqv(utf8, ".") || streqv(utf8, "..")) return copyString("_");
  char* name = copyString(utf8);
  for (char* c = name; *c != '\0'; c++) {
    // No byte of a multi-byte UTF-8 character equals "/", so a bytewise scan is enough: "AC/DC"
    // becomes "AC_DC".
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
  // A setting that holds an empty text would otherwise become "/", the root of the file system.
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
  // listsDir is joined as it stands, so it must already end in "/".
  return concat(listsDir, name, extension);
}

bool hasCachedFileList(const char* nick) {
  return kovFileExists(kovOwned<char>(cachedListPath(nick, ".vxlst")));
}
