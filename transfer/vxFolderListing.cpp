/*
 * Turns one open folder into a sorted list of entries that refer by offset to a shared run of name
 * bytes. The read loop stores each name's on-disk bytes with its Latin-1 form right behind,
 * decides which lists can carry it, then settles type and size. A dropped entry gives its bytes
 * back to the run. Sorting comes last, when the names no longer move.
 */
#include "vxFolderListing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "kovStrings.h"
#include "vxLatin1.h"
#include "vxLog.h"
#include "vxXmlList.h"

void vxFolderListing::sortByName() {
  const char* base = names.data;
  std::sort(items.begin(), items.end(), [base](const Item& a, const Item& b) {
    return strcmp(base + a.disk, base + b.disk) < 0;
  });
}

// Length and text agree on failure too: a name that does not convert leaves length 0 and an empty
// string, not the part converted so far.
bool vxFolderListing::latin1Name(const char* name, char* out, int* outLength) {
  bool exact = latin1FromUtf8Into(name, out);
  *outLength = exact ? static_cast<int>(strlen(out)) : 0;
  if (!exact) out[0] = '\0';
  return exact;
}

// Also works on UTF-8 names, since bytes below 0x80 never occur inside a multi-byte character. An
// empty name passes.
bool vxFolderListing::isCarriable(const char* latin) {
  for (const char* p = latin; *p; p++) {
    switch (*p) {
      case '|':
      case '$':
      case '\x05':
      case '\r':
      case '\n':
      case '\t':
      case '\\':
        return false;
      default:
        break;
    }
  }
  return true;
}

int vxFolderListing::openFolder(const char* path) {
  return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// closedir also closes the descriptor under the stream, so nobody may close that one separately.
void vxFolderListing::closeFolder(DIR* dir) {
  if (closedir(dir) == -1)
    vxLog(vxLogLevel::error, "Could not close a shared folder: %s", strerror(errno));
}

bool vxFolderListing::classify(int dirFD, Item* item, const char* diskName, bool listing,
                               bool* vanished) {
  bool dotFile = diskName[0] == '.';
  // A link or an unreported type arrives with knownType false and a provisional type, so it goes
  // on to fstatat, which follows links.
  if (item->knownType && item->type == ItemType::folder) return true;
  // Dot files are not listed, so the list needs no length for them.
  if (listing && item->knownType && dotFile) {
    item->size = 0;
    return true;
  }
  struct stat status;
  if (fstatat(dirFD, diskName, &status, 0) == -1) {
    // Vanished, or a link that points nowhere.
    if (!listing) *vanished = true;
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    item->type = ItemType::folder;
    return true;
  }
  // Only regular files can be served; reading a pipe or a device would
  // block the program.
  if (!S_ISREG(status.st_mode)) return false;
  item->type = ItemType::file;
  item->size = static_cast<int64_t>(status.st_size);
  item->modified =
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

void vxFolderListing::read(DIR* dir, bool listing, bool withXml, std::vector<LeftOut>* leftOut,
                           bool* vanished) {
  int dirFD = dirfd(dir);
  errno = 0;
  for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (streqv(name, ".") || streqv(name, "..")) continue;
    int diskLength = static_cast<int>(strlen(name));
    // Room for both forms and their terminators, as Latin-1 is never longer than its UTF-8. For a
    // two-byte character that fits Latin-1, in an empty run, 6 bytes are reserved: the disk name
    // takes offsets 0 to 2, the Latin-1 form 3 and 4, and used ends at 5.
    if (!names.reserve(2 * static_cast<int64_t>(diskLength) + 2)) break;
    uint32_t diskOffset = static_cast<uint32_t>(names.used);
    names.append(name, diskLength + 1);
    char* latin = names.data + names.used;
    int latinLength = 0;
    bool latin1 = latin1Name(name, latin, &latinLength);
    bool plain = latin1 && isCarriable(latin);
    // Names beyond Latin-1 go into the XML list alone; the protocol's
    // characters stay out of both.
    bool xml = withXml && isCarriable(name) && isListableName(name);
    if (!latin1) {
      leftOut->push_back({kLeftOutReasons[xml ? 0 : 1], name});
    } else if (!plain) {
      leftOut->push_back({kLeftOutReasons[2], name});
    }
    if (!plain && !xml) {
      names.used = diskOffset;
      continue;
    }
    Item item{};
    item.disk = diskOffset;
    item.latin = static_cast<uint32_t>(names.used);
    item.latinLength = plain ? latinLength : 0;
    item.knownType = entry->d_type == DT_DIR || entry->d_type == DT_REG;
    item.type = entry->d_type == DT_DIR ? ItemType::folder : ItemType::file;
    item.plain = plain;
    item.xml = xml;
    names.used += item.latinLength + 1;
    // An XML-only entry still gets an empty Latin-1 string, so its latin offset is valid to read.
    if (!plain) names.data[item.latin] = '\0';
    if (!classify(dirFD, &item, name, listing, vanished)) {
      // Drops both name forms at once, as they were stored one after the other from diskOffset.
      names.used = diskOffset;
      continue;
    }
    *add() = item;
  }
  sortByName();
}
