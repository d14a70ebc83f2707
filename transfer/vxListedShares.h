#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vxShareRoot.h"
#include "vxTigerTree.h"

class kovHashTable;

// What the current own lists serve: the shares they were built from and the
// files that only the XML list names, and the answers to requests for a
// shared file by its path in either list or by its content hash. The files
// the plain list names are looked up in the current share index
// (vxSearchQuery::currentShareIndex), the hashes in vxShareHashes::current.
//
// Each lookup, on success, stores a new text with the file's local path in
// *localPath (the caller releases it with kovFree) and its current size on
// disk in *size; anything else (folders, unlisted or vanished files, other
// letter case) gives false and leaves both untouched.
class vxListedShares {
 public:
  vxListedShares() = default;
  ~vxListedShares() { release(); }
  vxListedShares(const vxListedShares&) = delete;
  vxListedShares& operator=(const vxListedShares&) = delete;

  // From now on these are the shares served, with no file that only the
  // XML list names yet.
  void serve(const std::vector<vxShareRoot>& roots);
  // Serves nothing.
  void release();
  // A file that only the XML list names (a name on the way is not
  // Latin-1), by its path there; hashText is null while unknown.
  void addXmlOnlyFile(const char* listPath, const char* hashText);

  // By the plain list's virtual path, "Share\Folder\file.ext".
  bool fileForPath(const char* virtualPath, char** localPath, int64_t* size) const;
  // By the XML list's path, "/Share/Folder/file.ext" in UTF-8.
  bool fileForListPath(const char* listPath, char** localPath, int64_t* size) const;
  // By content hash ("TTH/" and 39 base32 characters), when the share's
  // hashes still give the file as it is now that hash.
  bool fileForHash(const char* base32, char** localPath, int64_t* size) const;
  // The kept level of that file's hash tree.
  bool leavesForHash(const char* base32, std::vector<uint8_t>* nodes) const;

 private:
  bool xmlOnlyFileForListPath(const char* listPath, char** localPath, int64_t* size) const;
  bool listedFileForHash(const vxTigerTree::Hash& hash, char** localPath, int64_t* size) const;

  // Share name -> local folder without its trailing "/".
  kovHashTable* shares_ = nullptr;
  // The XML list's paths of the files that only it names; the values are
  // unused.
  kovHashTable* xmlOnlyFiles_ = nullptr;
  // The hashed files among them: hash -> the XML list's path.
  std::unordered_map<std::string, std::string> xmlOnlyHashes_;
};
