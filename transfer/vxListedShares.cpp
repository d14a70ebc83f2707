/*
 * Finds the local file behind a path or hash that the current own lists name. A plain path must be
 * in the share index before it is rebuilt from the share's folder; an XML path is tried as its
 * Latin-1 counterpart first and then among the files only the XML list names. A hash is resolved
 * to such a path, and the file found is accepted only if the hash known for its present size and
 * modification time is still the same. Nothing is found until serve has filled the share table.
 */
#include "vxListedShares.h"

#include <cstring>

#include <sys/stat.h>

#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxLatin1.h"
#include "vxSearchQuery.h"
#include "vxShareHashes.h"
#include "vxShareIndex.h"

namespace {

// Hands a listed file's local path to the caller when it is still a regular
// file, with its size on disk.
bool regularFileAt(kovOwned<char>* local, char** localPath, int64_t* size) {
  // The caller's outputs are written only after this check, and the text changes owner only then;
  // on failure it stays with local and is freed there.
  struct stat status;
  if (stat(local->get(), &status) == -1 || !S_ISREG(status.st_mode)) return false;
  *localPath = local->release();
  *size = static_cast<int64_t>(status.st_size);
  return true;
}

// Gives -1 when the file cannot be examined; 5 s and 20 ns give 5000000020.
int64_t modifiedNanoseconds(const char* localPath) {
  struct stat status;
  if (stat(localPath, &status) == -1) return -1;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace

void vxListedShares::serve(const std::vector<vxShareRoot>& roots) {
  // Files that only the XML list names must be added after this call, as it drops the earlier ones
  // and makes the table that addXmlOnlyFile uses without a null check.
  release();
  shares_ = new kovHashTable(64);
  xmlOnlyFiles_ = new kovHashTable(64);
  for (const vxShareRoot& root : roots)
    shares_->put(root.name.c_str(), copyString(root.folder.c_str()));
}

void vxListedShares::release() {
  delete xmlOnlyFiles_;
  xmlOnlyFiles_ = nullptr;
  xmlOnlyHashes_.clear();
  if (shares_ == nullptr) return;
  // The values are the copies made in serve, so they are freed before the table that leads to them
  // goes.
  for (void* folder : kovValues(shares_)) kovFree(folder);
  delete shares_;
  shares_ = nullptr;
}

void vxListedShares::addXmlOnlyFile(const char* listPath, const char* hashText) {
  if (!xmlOnlyFiles_->contains(listPath)) xmlOnlyFiles_->put(listPath, nullptr);
  // With several files of one hash the first path is kept; the others can still be found by path.
  if (hashText != nullptr) xmlOnlyHashes_.emplace(hashText, listPath);
}

bool vxListedShares::fileForPath(const char* virtualPath, char** localPath, int64_t* size) const {
  vxShareIndex* index = vxSearchQuery::currentShareIndex();
  int64_t listedSize = 0;
  // The listed size is not used further: the size handed out is the one on disk.
  if (index == nullptr || shares_ == nullptr || !index->findFile(virtualPath, &listedSize))
    return false;
  const char* firstSeparator = strchr(virtualPath, '\\');
  if (firstSeparator == nullptr) return false;
  kovOwned<char> share(copyBeforeChar(virtualPath, '\\'));
  if (!shares_->contains(share)) return false;
  const char* root = static_cast<const char*>(shares_->get(share));

  // Every listed name was UTF-8 on disk and holds no backslash, so the
  // components map back one to one.
  const char* rest = firstSeparator + 1;
  // With "Share" at "/data", "Share\Sub\a.txt" grows from "/data" to "/data/Sub" and then
  // "/data/Sub/a.txt".
  kovOwned<char> local(copyString(root));
  for (;;) {
    const char* end = strchr(rest, '\\');
    int length = end ? static_cast<int>(end - rest) : static_cast<int>(strlen(rest));
    kovOwned<char> latinComponent(copyRange(rest, length));
    kovOwned<char> component(utf8FromLatin1(latinComponent));
    // An empty component or a dot name would make the local path differ from the listed one, or
    // climb out of the share's folder.
    if (length == 0 || streqv(component, ".") || streqv(component, "..")) return false;
    local.reset(concat(local.get(), "/", component.get()));
    if (end == nullptr) break;
    rest = end + 1;
  }
  return regularFileAt(&local, localPath, size);
}

// A file that only the XML list names: its path there is the share's name in
// UTF-8 and then the names on disk.
bool vxListedShares::xmlOnlyFileForListPath(const char* listPath, char** localPath,
                                            int64_t* size) const {
  if (xmlOnlyFiles_ == nullptr || shares_ == nullptr || !xmlOnlyFiles_->contains(listPath))
    return false;
  // The first character is skipped because fileForListPath has checked that it is "/".
  const char* afterShare = strchr(listPath + 1, '/');
  if (afterShare == nullptr) return false;
  kovOwned<char> shareName(copyRange(listPath + 1, static_cast<int>(afterShare - listPath - 1)));
  bool exact = false;
  kovOwned<char> share(latin1FromUtf8(shareName, &exact));
  // An inexact conversion could match the name of a different share.
  if (!exact || !shares_->contains(share)) return false;
  const char* root = static_cast<const char*>(shares_->get(share));
  // The remainder keeps its leading "/", which joins it to a folder stored without a trailing one.
  kovOwned<char> local(concat(root, afterShare));
  return regularFileAt(&local, localPath, size);
}

bool vxListedShares::fileForListPath(const char* listPath, char** localPath, int64_t* size) const {
  if (listPath[0] != '/') return false;
  bool exact = false;
  kovOwned<char> latin1(latin1FromUtf8(listPath + 1, &exact));
  for (char* c = latin1.get(); *c; c++) {
    // A backslash inside a name would pass for a separator in the plain path, so such a path is
    // left to the XML-only lookup, which uses the unchanged listPath.
    if (*c == '\\') exact = false;
    if (*c == '/') *c = '\\';
  }
  return (exact && fileForPath(latin1, localPath, size)) ||
         xmlOnlyFileForListPath(listPath, localPath, size);
}

// The local file that the current lists name with this hash, whatever its
// hash is now.
bool vxListedShares::listedFileForHash(const vxTigerTree::Hash& hash, char** localPath,
                                       int64_t* size) const {
  vxShareIndex* index = vxSearchQuery::currentShareIndex();
  if (index != nullptr) {
    kovLinkedList found;
    if (index->searchHash(hash, 1, &found) == 1) {
      kovOwned<char> entry(static_cast<char*>(found.removeAt(0)));
      char* bar = strrchr(entry.get(), '|');
      if (bar != nullptr) *bar = '\0';
      // When the indexed file is gone, the search goes on among the XML-only files, which may hold
      // the same content.
      if (fileForPath(entry.get(), localPath, size)) return true;
    }
  }
  char text[base32HashLength + 1];
  base32FromHash(hash, text);
  auto onlyXml = xmlOnlyHashes_.find(text);
  return onlyXml != xmlOnlyHashes_.end() &&
         fileForListPath(onlyXml->second.c_str(), localPath, size);
}

bool vxListedShares::fileForHash(const char* base32, char** localPath, int64_t* size) const {
  vxShareHashes* hashes = vxShareHashes::current();
  vxTigerTree::Hash hash;
  if (hashes == nullptr || !hashFromBase32(base32, &hash)) return false;
  char* local = nullptr;
  int64_t length = 0;
  if (!listedFileForHash(hash, &local, &length)) return false;
  // Takes ownership at once, so that the returns below free the path.
  kovOwned<char> found(local);
  // A file changed since it was hashed no longer has this hash.
  const vxTigerTree::Hash* now = hashes->knownHash(local, length, modifiedNanoseconds(local));
  if (now == nullptr || *now != hash) return false;
  *localPath = found.release();
  *size = length;
  return true;
}

bool vxListedShares::leavesForHash(const char* base32, std::vector<uint8_t>* nodes) const {
  char* local = nullptr;
  int64_t size = 0;
  if (!fileForHash(base32, &local, &size)) return false;
  kovOwned<char> found(local);
  // The current hashes need no null check here, because fileForHash fails without them.
  return vxShareHashes::current()->nodesFor(local, size, modifiedNanoseconds(local), nodes);
}
