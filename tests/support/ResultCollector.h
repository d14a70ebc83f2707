#pragma once

#include <string>
#include <vector>

#include "vxSearchQuery.h"
#include "vxSearchResults.h"

// A search under way for anything (no word, any kind) that records the
// fields of each file and source it takes: nick, path, size ("" for a
// folder), slots and hub field. forget empties its merged results, so that
// the same result counts again.
class ResultCollector : public vxSearchResults::Listener {
 public:
  ResultCollector() : found(new vxSearchQuery(""), this) {}

  void fileAdded(const vxSearchResults::File& file) override { record(file.first()); }
  void sourceAdded(const vxSearchResults::File&, const vxSearchResult& source) override {
    record(source);
  }
  void forget() { found.clear(); }

  std::vector<std::vector<std::string>> results;
  vxSearchResults found;

 private:
  void record(const vxSearchResult& result) {
    results.push_back({result.nick(), result.path(),
                       result.isFolder() ? std::string() : std::to_string(result.size()),
                       result.slotsText(), result.hubField()});
  }
};
