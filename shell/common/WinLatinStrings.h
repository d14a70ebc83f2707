#pragma once

#include <QString>

#include "kovOwned.h"

// Text crossing between the core (NUL-terminated Latin-1 bytes) and the
// windows (QString). These conversions are the only place where that
// happens.

// One kovAlloc text, released when it goes out of scope. A caller that keeps
// the text longer either copies it or takes it with release().
using WinLatinBytes = kovOwned<char>;

// Every byte up to the first NUL becomes the character of the same code.
QString stringWithWinLatinString(const char* str);
// True when every character of the text is in U+0000..U+00FF.
bool canBeConvertedToWinLatinString(const QString& text);
// Strict: the text must pass canBeConvertedToWinLatinString.
WinLatinBytes winLatinString(const QString& text);
// Never fails: each character the bytes cannot carry (outside Latin-1, or a
// NUL that would cut the text short) becomes one "?".
WinLatinBytes lossyWinLatinString(const QString& text);

// What people write on a hub (chat, private messages, nicks, descriptions,
// hub names) is Windows-1252, the superset of Latin-1 whose 0x80..0x9F are
// printable: 0x80 shows as the euro sign, and typing one sends 0x80. Every
// other byte is the character of the same code, as above.
QString stringWithWindows1252(const char* str);
// Never fails: each character Windows-1252 cannot hold, and a NUL, becomes
// one "?".
WinLatinBytes lossyWindows1252(const QString& text);
