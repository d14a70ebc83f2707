#pragma once

#include <string>

#include "vxTigerTree.h"

// The content hashes a build found, one record per file it looked up, in
// its order: a byte (1 when known) and the hash. record() writes one; this
// reads them back in the same order.
class vxSavedHashes {
 public:
  explicit vxSavedHashes(const std::string& record)
      : at(record.data()), end(record.data() + record.size()) {}

  // hash is null while unknown.
  static void record(const vxTigerTree::Hash* hash, std::string* out);

  // The next file's hash, or null while it had none. Valid until the next
  // call.
  const vxTigerTree::Hash* next();
  bool readWhole() const { return !damaged && at == end; }

 private:
  const char* at;
  const char* end;
  vxTigerTree::Hash current{};
  bool damaged = false;
};
