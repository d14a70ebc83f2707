#pragma once

// Conversions between the core's Latin-1 texts and the UTF-8 of the
// terminal and the file system.

// A new text: each Latin-1 byte as its UTF-8 character.
char* utf8FromLatin1(const char* latin1);

// A new Latin-1 text from UTF-8. A character beyond U+00FF becomes "?"; a
// byte that is not part of a valid UTF-8 sequence is taken as the Latin-1
// character it already is, so that Latin-1 input passes unchanged. When
// exact is not null it tells whether the text was valid UTF-8 with every
// character inside Latin-1.
char* latin1FromUtf8(const char* utf8, bool* exact);
// The same conversion into out, which has room for strlen(utf8) + 1 bytes;
// returns whether it was exact. Allocates nothing, so any thread may use it.
bool latin1FromUtf8Into(const char* utf8, char* out);

// Whether a name can be written in Latin-1: valid UTF-8 whose characters
// all fit, or bytes that are no UTF-8 at all (the core writes Latin-1 names
// as they are). Only valid UTF-8 with a character beyond U+00FF fails.
bool isLatin1Representable(const char* name);
