#pragma once

#include <string>
#include <string_view>
#include <vector>

// The hub's own small codec for the newer protocol's lines: written apart
// from the client's so that a fault in one cannot hide behind the same
// fault in the other.

// The words of a line, split at single spaces, escapes left in place.
std::vector<std::string> adcWords(std::string_view line);

// "\s", "\n" and "\\" for space, line feed and backslash.
std::string adcEscape(std::string_view text);
// False for any other backslash sequence: the whole line is then invalid.
bool adcUnescape(std::string_view text, std::string& out);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view text);

// RFC 4648 base32, upper case, unpadded.
std::string base32Encode(std::string_view bytes);
// False on a character outside A-Z 2-7 or non-zero leftover bits.
bool base32Decode(std::string_view text, std::string& bytes);

// The 24 bytes of Tiger over `bytes`.
std::string tigerOf(std::string_view bytes);
