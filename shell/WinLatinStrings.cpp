/*
 * Converts both ways between QString and NUL-terminated Latin-1 bytes. The strict and the lossy
 * conversion share latinBytes; they differ only in that the strict one first asserts that the text
 * fits.
 */
#include "WinLatinStrings.h"

#include <cstring>

#include <QList>

#include "kovAlloc.h"

namespace {

const char kSubstitute = '?';

// One byte per code point, so that a character outside the basic plane
// (two UTF-16 units) gives one substitute, not two.
char* latinBytes(const QString& text) {
  QList<uint> codePoints = text.toUcs4();
  char* bytes = static_cast<char*>(kovAlloc(static_cast<int>(codePoints.size()) + 1));
  int n = 0;
  for (uint c : codePoints) {
    // Codes 1 to 0xFF keep their value: U+00E9 becomes the byte 0xE9, while U+20AC becomes '?'. A
    // zero byte would end the text early for strlen.
    bytes[n++] = (c == 0 || c > 0xFF) ? kSubstitute : static_cast<char>(c);
  }
  bytes[n] = '\0';
  return bytes;
}

}  // namespace

QString stringWithWinLatinString(const char* str) {
  kovAssert(str != NULL);
  return QString::fromLatin1(str, static_cast<qsizetype>(strlen(str)));
}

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
