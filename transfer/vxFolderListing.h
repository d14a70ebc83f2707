#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "vxByteRun.h"

// The entries of one shared folder as the own lists see them: classified,
// with their names on disk and in Latin-1, in byte order of their names.
// Nothing here comes from the checked allocator, so that any thread may
// read a folder.
class vxFolderListing {
 public:
  enum class ItemType : unsigned char { folder, file };

  struct Item {
    int64_t size;
    int64_t modified;  // nanoseconds since 1970, as the walk found it
    uint32_t disk;     // offset of the on-disk name in the listing's names
    uint32_t latin;    // offset of the Latin-1 name
    int latinLength;
    ItemType type;
    bool knownType;  // from the directory entry itself
    bool plain;      // goes into the plain list (its name is Latin-1)
    bool xml;        // goes into the XML list
  };

  // A name left out as its folder was read, and why: told when the build
  // reaches that folder, so that the log follows the walk order whichever
  // thread read it.
  struct LeftOut {
    const char* why;  // one of kLeftOutReasons
    std::string name;
  };
  static constexpr const char* kLeftOutReasons[] = {"not Latin-1, in the XML list only",
                                                    "not Latin-1", "a protocol character"};

  // Who a folder is, to tell a link back to a folder above.
  struct FolderId {
    dev_t device;
    ino_t inode;
  };

  vxByteRun names;
  std::vector<Item> items;

  const char* diskName(const Item& item) const { return names.data + item.disk; }
  const char* latinName(const Item& item) const { return names.data + item.latin; }
  Item* add() {
    items.emplace_back();
    return &items.back();
  }
  // Names on disk that are listed are UTF-8, whose byte order is the order
  // of their characters, and so the Latin-1 byte order of the plain list.
  void sortByName();

  // Reads the entries of a folder, classified and in byte order, and the
  // names left out, in the order the folder gave them. A listing read
  // needs no length for dot files; a read that adds up sizes sets
  // *vanished for an entry it cannot examine. withXml keeps the names that
  // only the XML list can carry.
  void read(DIR* dir, bool listing, bool withXml, std::vector<LeftOut>* leftOut, bool* vanished);

  // A name on disk is UTF-8; it is listed in Latin-1 when every character
  // fits. Invalid sequences and characters above U+00FF do not. out has
  // room for the name.
  static bool latin1Name(const char* name, char* out, int* outLength);
  // Whether a Latin-1 name holds none of the bytes the protocol uses as
  // separators, nor the backslash that joins a virtual path's components.
  static bool isCarriable(const char* latin);

  static int openFolder(const char* path);
  static void closeFolder(DIR* dir);
  static bool sameFolder(const FolderId& a, const struct stat& b) {
    return a.device == b.st_dev && a.inode == b.st_ino;
  }

 private:
  static bool classify(int dirFD, Item* item, const char* diskName, bool listing, bool* vanished);
};
