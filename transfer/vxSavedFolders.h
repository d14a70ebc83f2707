#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "vxFolderSource.h"

// The folders a build read, as a later start lists them without reading
// the share: record() writes each folder in the order the build obtained
// them (how it opened, its time and, once read, the names left out and the
// entries), and this source gives them back in the same order. A record
// that does not read back whole makes the source damaged; its folders are
// then empty.
class vxSavedFolders : public vxFolderSource {
 public:
  explicit vxSavedFolders(const std::string& record)
      : at(record.data()), end(record.data() + record.size()) {}

  static void record(const vxWalkedFolder& folder, std::string* out);

  std::shared_ptr<vxWalkedFolder> root(const char* folder) override;
  void obtain(const std::shared_ptr<vxWalkedFolder>& folder) override;
  // Once every share is listed: whether the record read back whole.
  bool readWhole() const { return !damaged && at == end; }

 private:
  template <typename T>
  bool get(T* value) {
    if (static_cast<size_t>(end - at) < sizeof *value) return false;
    memcpy(value, at, sizeof *value);
    at += sizeof *value;
    return true;
  }
  bool getName(std::string* name);
  bool decode(vxWalkedFolder* folder);
  bool decodeItem(vxFolderListing* entries);

  const char* at;
  const char* end;
  bool damaged = false;
};
