#include "vxLatin1.h"

#include <cstring>

#include "kovAlloc.h"

namespace {

// The length of the valid UTF-8 sequence at p and its code point, or 0 when
// the bytes there are no valid sequence.
int decodeUtf8(const unsigned char* p, unsigned* codePoint) {
  if (p[0] < 0x80) {
    *codePoint = p[0];
    return 1;
  }
  int length = 0;
  unsigned value = 0;
  unsigned least = 0;
  if ((p[0] & 0xE0) == 0xC0) {
    length = 2;
    value = p[0] & 0x1F;
    least = 0x80;
  } else if ((p[0] & 0xF0) == 0xE0) {
    length = 3;
    value = p[0] & 0x0F;
    least = 0x800;
  } else if ((p[0] & 0xF8) == 0xF0) {
    length = 4;
    value = p[0] & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  // Overlong forms and values beyond Unicode are not valid.
  if (value < least || value > 0x10FFFF) return 0;
  *codePoint = value;
  return length;
}

}  // namespace

char* utf8FromLatin1(const char* latin1) {
  kovAssert(latin1 != nullptr);
  size_t length = strlen(latin1);
  char* out = static_cast<char*>(kovAlloc(static_cast<int>(length * 2 + 1)));
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; p++) {
    if (*p < 0x80) {
      out[n++] = static_cast<char>(*p);
    } else {
      out[n++] = static_cast<char>(0xC0 | (*p >> 6));
      out[n++] = static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  out[n] = '\0';
  return out;
}

bool latin1FromUtf8Into(const char* utf8, char* out) {
  kovAssert(utf8 != nullptr && out != nullptr);
  bool allFit = true;
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    unsigned codePoint = 0;
    int used = decodeUtf8(p, &codePoint);
    if (used == 0) {
      out[n++] = static_cast<char>(*p);
      allFit = false;
      p++;
      continue;
    }
    if (codePoint > 0xFF) {
      out[n++] = '?';
      allFit = false;
    } else {
      out[n++] = static_cast<char>(codePoint);
    }
    p += used;
  }
  out[n] = '\0';
  return allFit;
}

char* latin1FromUtf8(const char* utf8, bool* exact) {
  kovAssert(utf8 != nullptr);
  size_t length = strlen(utf8);
  char* out = static_cast<char*>(kovAlloc(static_cast<int>(length + 1)));
  bool allFit = latin1FromUtf8Into(utf8, out);
  if (exact != nullptr) *exact = allFit;
  return out;
}

bool isLatin1Representable(const char* name) {
  kovAssert(name != nullptr);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  bool validUtf8 = true;
  bool beyondLatin1 = false;
  while (*p) {
    unsigned codePoint = 0;
    int used = decodeUtf8(p, &codePoint);
    if (used == 0) {
      validUtf8 = false;
      break;
    }
    if (codePoint > 0xFF) beyondLatin1 = true;
    p += used;
  }
  return !validUtf8 || !beyondLatin1;
}
