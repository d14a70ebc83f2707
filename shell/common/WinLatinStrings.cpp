/*
 * Converts text between QString and NUL-terminated bytes, in Latin-1 or Windows-1252. Both lossy
 * directions share one routine that takes the byte mapping as a parameter, and the strict one
 * first checks that nothing would be lost.
 */
#include "WinLatinStrings.h"

#include <cstring>

#include <QList>

#include "kovAlloc.h"
#include "vxLatin1.h"

namespace {

const char kSubstitute = '?';

// One byte per code point, so that a character outside the basic plane
// (two UTF-16 units) gives one substitute, not two. byteFor answers the
// byte of a code point, or -1.
template <typename ByteFor>
char* singleBytes(const QString& text, ByteFor byteFor) {
  QList<uint> codePoints = text.toUcs4();
  // One byte for each code point and one for the closing NUL, so empty text still gives a valid
  // empty string.
  char* bytes = static_cast<char*>(kovAlloc(static_cast<int>(codePoints.size()) + 1));
  int n = 0;
  for (uint c : codePoints) {
    // A NUL inside the text is refused before byteFor is asked, since as a byte it would end the
    // string early.
    int byte = c == 0 ? -1 : byteFor(c);
    bytes[n++] = byte < 0 ? kSubstitute : static_cast<char>(byte);
  }
  bytes[n] = '\0';
  return bytes;
}

char* latinBytes(const QString& text) {
  return singleBytes(text, [](uint c) { return c > 0xFF ? -1 : static_cast<int>(c); });
}

}  // namespace

QString stringWithWinLatinString(const char* str) {
  kovAssert(str != NULL);
  return QString::fromLatin1(str, static_cast<qsizetype>(strlen(str)));
}

// Checking UTF-16 units is enough: the surrogates of a character outside the basic plane lie above
// 0xFF too.
bool canBeConvertedToWinLatinString(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() > 0xFF) return false;
  }
  return true;
}

WinLatinBytes winLatinString(const QString& text) {
  if (!canBeConvertedToWinLatinString(text))
    kovAssertionFailed("[self canBeConvertedToWinLatinString] || lose", __FILE__, __LINE__,
                       __func__);
  return WinLatinBytes(latinBytes(text));
}

WinLatinBytes lossyWinLatinString(const QString& text) { return WinLatinBytes(latinBytes(text)); }

QString stringWithWindows1252(const char* str) {
  kovAssert(str != NULL);
  QString text;
  text.reserve(static_cast<qsizetype>(strlen(str)));
  // Plain char may be signed, and 0x80 would then be negative; the unsigned pointer keeps it at
  // 128 for the lookup.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(str); *p; p++)
    text.append(QChar(static_cast<char16_t>(windows1252CodePoint(*p))));
  return text;
}

// The euro sign becomes 0x80 here, while lossyWinLatinString turns it into "?".
WinLatinBytes lossyWindows1252(const QString& text) {
  return WinLatinBytes(singleBytes(text, [](uint c) { return windows1252Byte(c); }));
}
