#pragma once

#include <QString>

#include "kovOwned.h"

// Text crossing between the core (NUL-terminated Latin-1 bytes) and the
// windows (QString). These four conversions are the only place where that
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
