// Reads arbitrary bytes as a "$SR" and, where they make a result, checks
// its fields and merges it, under a few nicks, into a word search and a
// hash search, whose caps must hold.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kovAlloc.h"
#include "vxMessage.h"
#include "vxSearchQuery.h"
#include "vxSearchResult.h"
#include "vxSearchResults.h"

namespace {

void checkFields(const vxSearchResult& result) {
  kovAssert(!result.nick().empty() && !result.path().empty());
  kovAssert(result.size() >= 0);
  kovAssert(!result.isFolder() || result.size() == 0);
  kovAssert(result.freeSlots() >= 0 && result.freeSlots() <= result.totalSlots());
  kovAssert(result.hasHash() == (result.hashText().size() == 39));
  kovAssert(result.name().find('\\') == std::string::npos);
}

void merge(const vxSearchResult& result, vxSearchQuery* query) {
  vxSearchResults found(query, nullptr);
  for (int copy = 0; copy < 3; copy++) found.offer(result);
  kovAssert(found.fileCount() <= 1);
  if (found.fileCount() == 1) {
    kovAssert(found.file(0).sourceCount() == 1);
    found.removeSource(&found.file(0), &found.file(0).first());
    kovAssert(found.fileCount() == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(kovAlloc(static_cast<int>(size) + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  vxMessage message(text);
  kovFree(text);
  vxSearchResult result;
  if (!vxSearchResult::parse(&message, &result)) return 0;
  checkFields(result);
  merge(result, new vxSearchQuery(""));
  if (result.hasHash()) merge(result, new vxSearchQuery(result.hash()));
  return 0;
}
