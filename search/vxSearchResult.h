#pragma once

#include <cstdint>
#include <string>

#include "vxTigerTree.h"

class vxMessage;

// One received "$SR", read once where it arrives (a hub connection or the
// UDP listener) into its typed fields. Texts are Latin-1 bytes as they came.
class vxSearchResult {
 public:
  // The fields of the message, or false when one of them is unusable: no
  // nick or path, a size that is not a decimal number within 64 bits, slots
  // that are not "FREE/TOTAL" with FREE at most TOTAL, or "TTH:" in the hub
  // field with no hash after it. The result is left as it was then.
  static bool parse(const vxMessage* message, vxSearchResult* result);
  // parse, and a line in the log for a message it refuses (a bounded number
  // a minute: vxUnusableResultLog).
  static bool read(const vxMessage* message, vxSearchResult* result);
  // Logs how many refused messages went without a line, once their minute
  // is up; for a caller polled while no results arrive.
  static void reportDropped();

  const std::string& nick() const { return nick_; }
  // The path as the uploader shares it, "\" between the folders.
  const std::string& path() const { return path_; }
  // The last part of the path, and the part before its last "\" ("" when
  // it has none).
  std::string name() const;
  std::string folder() const;
  bool isFolder() const { return folder_; }
  // Bytes; 0 for a folder.
  int64_t size() const { return size_; }
  // "FREE/TOTAL", as the result gave it.
  std::string slotsText() const;
  int freeSlots() const { return freeSlots_; }
  int totalSlots() const { return totalSlots_; }
  // The last field whole: "Hub Name (ip:port)", or "TTH:<hash> (ip:port)".
  const std::string& hubField() const { return hubField_; }
  // The hub's name ("" when a hash stands in its place) and address ("" when
  // the field names none).
  const std::string& hubName() const { return hubName_; }
  const std::string& hubAddress() const { return hubAddress_; }
  bool hasHash() const { return !hashText_.empty(); }
  // The content hash in base32, "" for none.
  const std::string& hashText() const { return hashText_; }
  const vxTigerTree::Hash& hash() const { return hash_; }

 private:
  std::string nick_;
  std::string path_;
  std::string hubField_;
  std::string hubName_;
  std::string hubAddress_;
  std::string hashText_;
  vxTigerTree::Hash hash_{};
  int64_t size_ = 0;
  int freeSlots_ = 0;
  int totalSlots_ = 0;
  bool folder_ = false;
};
