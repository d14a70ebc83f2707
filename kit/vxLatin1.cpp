/*
 * Converts text between UTF-8 and two single-byte encodings, Latin-1 and Windows-1252, which
 * differ in the bytes 0x80 to 0x9F. Reading UTF-8 goes through decodeUtf8 one sequence at a time;
 * when it reports 0, each caller decides what the stray byte means and, if it goes on, steps one
 * byte. Converters that return text size a new block for the worst case before they write. The
 * tests at the end of the path, and the encoding names, allocate nothing.
 */
#include "vxLatin1.h"

#include <cstring>

#include <strings.h>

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
  // The lead byte's high bits give the length, and least is the smallest value that needs that
  // length: C0 80 decodes to 0, below 0x80, and is refused.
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
    // A continuation byte without a lead (0x80 to 0xBF) or a byte from 0xF8 up.
    return 0;
  }
  for (int i = 1; i < length; i++) {
    // Also stops at the text's NUL, which is no continuation byte, so a sequence cut short is
    // never read past the end.
    if ((p[i] & 0xC0) != 0x80) return 0;
    // E2 82 AC: 0x02, then 0x82, then 0x20AC.
    value = (value << 6) | (p[i] & 0x3F);
  }
  // Overlong forms and values beyond Unicode are not valid.
  if (value < least || value > 0x10FFFF) return 0;
  *codePoint = value;
  return length;
}

// The code points of 0x80..0x9F; the undefined bytes keep their own number.
const unsigned short kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const char kSubstitute = '?';

// Appends the UTF-8 form of a code point below U+10000; returns the bytes
// written.
int putUtf8(unsigned codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  // The reverse of the decoder: 0x20AC becomes E2 82 AC. No NUL is added, so the callers close the
  // text themselves.
  out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 3;
}

}  // namespace

char* utf8FromLatin1(const char* latin1) {
  kovAssert(latin1 != nullptr);
  size_t length = strlen(latin1);
  // No Latin-1 byte needs more than two bytes in UTF-8.
  char* out = static_cast<char*>(kovAlloc(static_cast<int>(length * 2 + 1)));
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(latin1); *p; p++) {
    if (*p < 0x80) {
      out[n++] = static_cast<char>(*p);
    } else {
      // 0xE9 becomes C3 A9.
      out[n++] = static_cast<char>(0xC0 | (*p >> 6));
      out[n++] = static_cast<char>(0x80 | (*p & 0x3F));
    }
  }
  out[n] = '\0';
  return out;
}

// Each step writes one byte after reading at least one, so out needs strlen(utf8) + 1 bytes at
// most and may be the input's own buffer.
bool latin1FromUtf8Into(const char* utf8, char* out) {
  kovAssert(utf8 != nullptr && out != nullptr);
  bool allFit = true;
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    unsigned codePoint = 0;
    int used = decodeUtf8(p, &codePoint);
    if (used == 0) {
      // A stray byte passes through unchanged, so text that was Latin-1 already mostly survives:
      // in "caf" and 0xE9, the last byte looks like a three-byte lead but the NUL follows. The
      // result still counts as inexact.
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
  // False only for a text that decodes throughout and holds a code point above 0xFF. One stray
  // byte makes the answer true, even after such a code point.
  return !validUtf8 || !beyondLatin1;
}

unsigned windows1252CodePoint(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return byte;
}

int windows1252Byte(unsigned codePoint) {
  // Code points 0x80 to 0x9F must go through the table: 0x81 is found there under its own number,
  // but 0x80 is not, because that byte stands for 0x20AC, and gives -1.
  if (codePoint <= 0xFF && (codePoint < 0x80 || codePoint > 0x9F))
    return static_cast<int>(codePoint);
  for (int i = 0; i < 32; i++) {
    if (kHighControls[i] == codePoint) return 0x80 + i;
  }
  return -1;
}

char* utf8FromWindows1252(const char* bytes) {
  kovAssert(bytes != nullptr);
  size_t length = strlen(bytes);
  // Every code point of the table is below U+10000: at most three bytes.
  char* out = static_cast<char*>(kovAlloc(static_cast<int>(length * 3 + 1)));
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; p++) {
    n += static_cast<size_t>(putUtf8(windows1252CodePoint(*p), out + n));
  }
  out[n] = '\0';
  return out;
}

char* windows1252FromUtf8(const char* utf8, bool keepStrayBytes) {
  kovAssert(utf8 != nullptr);
  // One byte out for each sequence or stray byte, so the result is never longer than the input.
  char* out = static_cast<char*>(kovAlloc(static_cast<int>(strlen(utf8) + 1)));
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    unsigned codePoint = 0;
    int used = decodeUtf8(p, &codePoint);
    if (used == 0) {
      // Keeping the byte suits input that may be in the single-byte encoding already; otherwise it
      // is marked as lost.
      out[n++] = keepStrayBytes ? static_cast<char>(*p) : kSubstitute;
      p++;
      continue;
    }
    int byte = windows1252Byte(codePoint);
    // Code points without a Windows-1252 byte come back as -1 and become the substitute.
    out[n++] = byte >= 0 ? static_cast<char>(byte) : kSubstitute;
    p += used;
  }
  out[n] = '\0';
  return out;
}

bool isAscii(const char* text) {
  kovAssert(text != nullptr);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    if (*p >= 0x80) return false;
  return true;
}

bool isValidUtf8(const char* text) {
  kovAssert(text != nullptr);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned codePoint = 0;
    int used = decodeUtf8(p, &codePoint);
    if (used == 0) return false;
    p += used;
  }
  return true;
}

// Names match in any letter case. An unknown name leaves *encoding untouched, so a caller can set
// its default beforehand.
bool readTextEncoding(const char* name, vxTextEncoding* encoding) {
  kovAssert(name != nullptr && encoding != nullptr);
  if (strcasecmp(name, "auto") == 0) {
    *encoding = vxTextEncoding::automatic;
    return true;
  }
  if (strcasecmp(name, "utf-8") == 0) {
    *encoding = vxTextEncoding::utf8;
    return true;
  }
  if (strcasecmp(name, "windows-1252") == 0 || strcasecmp(name, "cp1252") == 0) {
    *encoding = vxTextEncoding::windows1252;
    return true;
  }
  return false;
}

const char* textEncodingName(vxTextEncoding encoding) {
  switch (encoding) {
    case vxTextEncoding::utf8:
      return "utf-8";
    case vxTextEncoding::automatic:
      return "auto";
    case vxTextEncoding::windows1252:
      // Shares the return below the switch, which also serves a value outside the enumeration.
      // Each name returned is one that readTextEncoding accepts; "cp1252" comes back as
      // "windows-1252".
      break;
  }
  return "windows-1252";
}
