#pragma once

// Conversions between the core's Latin-1 texts and the UTF-8 of the
// terminal and the file system, and between the Windows-1252 bytes that the
// core's protocol text is and the UTF-8 that some hubs speak.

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

// Windows-1252 is Latin-1 with printable characters in 0x80..0x9F (0x80 is
// U+20AC, the euro sign). The five bytes it leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the code point of the same number, so that
// every byte has one code point and every round trip is lossless.
unsigned windows1252CodePoint(unsigned char byte);
// The byte that stands for the code point, or -1 when there is none.
int windows1252Byte(unsigned codePoint);

// A new text: each Windows-1252 byte as its UTF-8 character.
char* utf8FromWindows1252(const char* bytes);
// A new Windows-1252 text from UTF-8 that may come from anywhere: a
// character that Windows-1252 cannot hold becomes one "?", and so does each
// byte that is not part of a valid UTF-8 sequence, unless keepStrayBytes
// (for typed text, which may already be single bytes) keeps such a byte.
char* windows1252FromUtf8(const char* utf8, bool keepStrayBytes = false);

// Whether every byte is ASCII: such a text is the same in UTF-8 and in
// Windows-1252, and needs no conversion.
bool isAscii(const char* text);
// Whether the whole text is valid UTF-8 (ASCII is).
bool isValidUtf8(const char* text);

// The text encoding of a hub connection. The core's texts are always
// Windows-1252; a UTF-8 hub's texts are converted where they are read and
// written. Automatic is the choice nobody made: Windows-1252 until the hub's
// own text shows that it is UTF-8.
enum class vxTextEncoding { windows1252, utf8, automatic };
// "windows-1252", "cp1252", "utf-8" or "auto", in any case; false for any
// other.
bool readTextEncoding(const char* name, vxTextEncoding* encoding);
// "windows-1252", "utf-8" or "auto".
const char* textEncodingName(vxTextEncoding encoding);
