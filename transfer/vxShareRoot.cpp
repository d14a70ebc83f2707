/*
 * Turns the shared folders table into the roots that a list build walks, and can record the table
 * as it was read. Each pair is recorded first and then checked, so the record also keeps shares
 * that are left out of the result.
 */
#include "vxShareRoot.h"

#include <cstdio>
#include <cstring>

#include "kovHashTable.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxFolderListing.h"
#include "vxLatin1.h"
#include "vxLog.h"
#include "vxShareState.h"

namespace {

// The local folder without one trailing "/".
char* folderPath(const char* local) {
  char* path = copyString(local);
  size_t length = strlen(path);
  // "/srv/music/" becomes "/srv/music", while "/" alone is kept, as it would otherwise become an
  // empty path.
  if (length > 1 && path[length - 1] == '/') path[length - 1] = '\0';
  return path;
}

}  // namespace

std::vector<vxShareRoot> vxShareRoot::sharesToList(kovHashTable* sharedFolders,
                                                   vxShareState* record) {
  std::vector<vxShareRoot> roots;
  // On the stack: the walk needs each value's key.
  kovHashTable::Enumerator shares(sharedFolders);
  while (shares.hasNext()) {
    const char* local = static_cast<const char*>(shares.next());
    const char* name = shares.currentKey();
    // The folder is recorded as the table spells it, with any trailing "/".
    if (record != nullptr) record->shares.emplace_back(name, local);
    if (!vxFolderListing::isCarriable(name) || name[0] == '\0') {
      vxLog(vxLogLevel::warning,
            "Left out of the file list (not a share name the protocol can carry): %s", name);
      continue;
    }
    kovOwned<char> folder(folderPath(local));
    kovOwned<char> listName(utf8FromLatin1(name));
    // The root holds its own strings, so both temporaries can be released at the end of each pass.
    roots.push_back({name, folder.get(), std::string("/") + listName.get()});
  }
  return roots;
}
