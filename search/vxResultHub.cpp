/*
 * Splits the field at its last " (" into a name part and an address, then decides whether the name
 * part is a hub name or a hash. All three strings are set on every path, and the destructor frees
 * each.
 */
#include "vxResultHub.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovStrings.h"

namespace {

bool isBase32Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

bool isHash(const char* text, int length) {
  if (length != vxResultHub::hashLength) return false;
  for (int i = 0; i < length; ++i)
    if (!isBase32Letter(text[i])) return false;
  return true;
}

// The position of the last " (" of a field that ends in ")", or -1.
int openingOfAddress(const char* field, int length) {
  if (length < 3 || field[length - 1] != ')') return -1;
  for (int at = length - 3; at >= 0; --at)
    if (field[at] == ' ' && field[at + 1] == '(') return at;
  return -1;
}

}  // namespace

vxResultHub::vxResultHub(const char* field) {
  kovAssert(field != nullptr);
  int length = static_cast<int>(strlen(field));
  int open = openingOfAddress(field, length);
  int nameLength = open >= 0 ? open : length;
  hubAddress = open >= 0 ? copyRange(field + open + 2, length - open - 3) : copyString("");
  int prefixLength = static_cast<int>(strlen(hashPrefix));
  if (nameLength >= prefixLength && strncmp(field, hashPrefix, prefixLength) == 0) {
    hubName = copyString("");
    const char* hash = field + prefixLength;
    int hashBytes = nameLength - prefixLength;
    // Text after the prefix that is no hash gives an empty hash, and the name stays empty too.
    fileHash = isHash(hash, hashBytes) ? copyRange(hash, hashBytes) : copyString("");
  } else {
    hubName = copyRange(field, nameLength);
    fileHash = copyString("");
  }
}

vxResultHub::~vxResultHub() {
  kovFree(hubName);
  kovFree(hubAddress);
  kovFree(fileHash);
}
