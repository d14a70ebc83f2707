#include "HubKey.h"

#include <cstdio>
#include <random>

namespace {

unsigned char swapNibbles(unsigned char b) {
  return static_cast<unsigned char>(((b << 4) & 0xF0) | ((b >> 4) & 0x0F));
}

// Bytes that would break a command's framing travel as "/%VXNddd%/", with
// the network's three letters in place of VXN.
bool isReserved(unsigned char b) {
  return b == 0 || b == 5 || b == 36 || b == 96 || b == 124 || b == 126;
}

}  // namespace

std::string hubLockToKey(std::string_view lock, int constant, std::string_view escape) {
  size_t n = lock.size();
  if (n == 0) return std::string();
  unsigned char c = static_cast<unsigned char>(constant % 255);
  std::string raw(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    unsigned char cur = static_cast<unsigned char>(lock[i]);
    unsigned char prev = i == 0 ? c : static_cast<unsigned char>(lock[i - 1]);
    raw[i] = static_cast<char>(swapNibbles(cur ^ prev));
  }
  raw[0] = static_cast<char>(raw[0] ^ raw[n - 1]);

  std::string key;
  key.reserve(n + 16);
  for (char ch : raw) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (isReserved(b)) {
      char digits[8];
      snprintf(digits, sizeof digits, "%03u", b);
      key += "/%";
      key += escape;
      key += digits;
      key += "%/";
    } else {
      key += ch;
    }
  }
  return key;
}

std::string hubRandomLock(size_t length) {
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 24);
  std::string lock(length, 'a');
  for (char& ch : lock) ch = static_cast<char>('a' + letter(generator));
  // Equal neighbours key to a zero byte, so every key carries an escape: a
  // client that spells the escapes otherwise fails every time, not by chance.
  if (length >= 2) lock[1] = lock[0];
  return lock;
}
