#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vxIndexFeed.h"

class vxListedShares;
class vxShareHashes;

// Fills an index on a worker thread, and gathers with nothing from the
// checked allocator what only the loop's thread may take up (handOver): the
// files that only the XML list names, and those to hash.
class vxWorkerFeed : public vxIndexFeed {
 public:
  explicit vxWorkerFeed(vxShareIndex* index) : vxIndexFeed(index) {}
  void addXmlOnlyFile(const char* listPath, const char* hashText) override {
    xmlOnly.emplace_back(listPath, hashText != nullptr ? hashText : "");
  }
  void addUnhashedFile(const char* localPath, int64_t size, int64_t modified) override {
    unhashed.push_back({localPath, size, modified});
  }

  // On the loop's thread: the files only the XML list names go into the
  // lister's tables, and those without a known hash are queued for hashing
  // (when there are share hashes).
  void handOver(vxListedShares* tables, vxShareHashes* shareHashes) const;

 private:
  struct Unhashed {
    std::string localPath;
    int64_t size;
    int64_t modified;
  };

  std::vector<std::pair<std::string, std::string>> xmlOnly;
  std::vector<Unhashed> unhashed;
};
