/*
 * Writes each hash, or its absence, as bytes and plays them back in order; null from next() can
 * mean either absence or damage, which readWhole() tells apart.
 */
#include "vxSavedHashes.h"

#include <cstring>

void vxSavedHashes::record(const vxTigerTree::Hash* hash, std::string* out) {
  out->push_back(hash != nullptr ? 1 : 0);
  if (hash != nullptr) out->append(reinterpret_cast<const char*>(hash->data()), hash->size());
}

const vxTigerTree::Hash* vxSavedHashes::next() {
  if (at == end || (*at != 0 && *at != 1)) {
    damaged = true;
    return nullptr;
  }
  if (*at++ == 0) return nullptr;
  if (static_cast<size_t>(end - at) < current.size()) {
    damaged = true;
    // Skips the remnant, so later calls fail too.
    at = end;
    return nullptr;
  }
  memcpy(current.data(), at, current.size());
  at += current.size();
  return &current;
}
