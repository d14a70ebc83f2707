#include "vxLockToKey.h"

#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxSettingsKeys.h"

namespace {

constexpr int kEscapeLength = 10;
constexpr uint8_t kReserved[] = {0, 5, 36, 96, 124, 126};

uint8_t nibbleSwap(uint8_t b) { return static_cast<uint8_t>((b << 4) | (b >> 4)); }

uint8_t reducedConstant(int constant) { return static_cast<uint8_t>(constant % 255); }

bool isReserved(uint8_t b) {
  for (uint8_t r : kReserved)
    if (b == r) return true;
  return false;
}

// The key byte at `i` before the first byte is folded with the last.
uint8_t rawKeyByte(const uint8_t* lock, int i, uint8_t c) {
  uint8_t b =
      (i == 0) ? static_cast<uint8_t>(lock[0] ^ c) : static_cast<uint8_t>(lock[i] ^ lock[i - 1]);
  return nibbleSwap(b);
}

char* writeEscape(char* out, uint8_t b, const vxKeyEscape& escape) {
  out[0] = '/';
  out[1] = '%';
  memcpy(out + 2, escape.letters, 3);
  out[5] = static_cast<char>('0' + b / 100);
  out[6] = static_cast<char>('0' + (b / 10) % 10);
  out[7] = static_cast<char>('0' + b % 10);
  out[8] = '%';
  out[9] = '/';
  return out + kEscapeLength;
}

// The byte an escape at `p` stands for, or -1 when the next ten characters
// are not exactly one of the six escapes.
int escapedByteAt(const char* p, const vxKeyEscape& escape) {
  if (p[0] != '/' || p[1] != '%' || strncmp(p + 2, escape.letters, 3) != 0) return -1;
  for (int i = 5; i < 8; ++i)
    if (p[i] < '0' || p[i] > '9') return -1;
  if (p[8] != '%' || p[9] != '/') return -1;
  int value = (p[5] - '0') * 100 + (p[6] - '0') * 10 + (p[7] - '0');
  if (value > 255 || !isReserved(static_cast<uint8_t>(value))) return -1;
  return value;
}

bool isEscapeLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

vxKeyEscape defaultKeyEscape() { return keyEscapeFrom(vxSettings::netKeyEscapeSetting.fallback); }

vxKeyEscape keyEscapeFrom(const char* text) {
  vxKeyEscape escape{{'V', 'X', 'N', '\0'}};
  if (text == nullptr || strlen(text) != 3) return escape;
  for (int i = 0; i < 3; ++i)
    if (!isEscapeLetter(text[i])) return escape;
  memcpy(escape.letters, text, 3);
  return escape;
}

vxKeyEscape configuredKeyEscape() {
  if (vxPrefs == nullptr) return defaultKeyEscape();
  return keyEscapeFrom(
      vxPrefs->getString(vxSettings::NetKeyEscape, vxSettings::netKeyEscapeSetting.fallback));
}

char* lockToKey(const char* lock, int length, int constant) {
  return lockToKey(lock, length, constant, configuredKeyEscape());
}

char* keyToLock(const char* key, int constant) {
  return keyToLock(key, constant, configuredKeyEscape());
}

char* lockToKey(const char* lock, int length, int constant, const vxKeyEscape& escape) {
  kovAssert(lock && (length >= 0));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(lock);
  uint8_t c = reducedConstant(constant);
  if (length == 0) return copyString("");

  uint8_t last = rawKeyByte(bytes, length - 1, c);
  auto keyByte = [&](int i) {
    uint8_t k = rawKeyByte(bytes, i, c);
    return (i == 0) ? static_cast<uint8_t>(k ^ last) : k;
  };

  int size = 0;
  for (int i = 0; i < length; ++i) size += isReserved(keyByte(i)) ? kEscapeLength : 1;
  char* key = static_cast<char*>(kovAlloc(size + 1));
  char* out = key;
  for (int i = 0; i < length; ++i) {
    uint8_t k = keyByte(i);
    if (isReserved(k))
      out = writeEscape(out, k, escape);
    else
      *out++ = static_cast<char>(k);
  }
  *out = '\0';
  return key;
}

char* keyToLock(const char* key, int constant, const vxKeyEscape& escape) {
  kovAssert(key);
  uint8_t c = reducedConstant(constant);
  int keyLength = static_cast<int>(strlen(key));
  uint8_t* u = static_cast<uint8_t*>(kovAlloc(keyLength + 1));

  // strncmp and the digit checks stop at the terminating NUL, so an escape
  // cut short at the end of the key is never read past.
  int m = 0;
  for (int i = 0; i < keyLength;) {
    int escaped = (keyLength - i >= kEscapeLength) ? escapedByteAt(key + i, escape) : -1;
    if (escaped >= 0) {
      u[m++] = static_cast<uint8_t>(escaped);
      i += kEscapeLength;
    } else {
      u[m++] = static_cast<uint8_t>(key[i++]);
    }
  }
  if (m > 0) {
    u[0] ^= u[m - 1];
    for (int j = 0; j < m; ++j) {
      u[j] = nibbleSwap(u[j]);
      u[j] ^= (j == 0) ? c : u[j - 1];
    }
  }
  u[m] = 0;
  return reinterpret_cast<char*>(u);
}

char* randomLock(int size) {
  kovAssert(size != 0);
  if (size < 0) size = randomInRange(45, 145);
  char* lock = static_cast<char*>(kovAlloc(size + 1));
  for (int i = 0; i < size; ++i) lock[i] = static_cast<char>('a' + randomInRange(0, 25));
  lock[size] = '\0';
  return lock;
}
