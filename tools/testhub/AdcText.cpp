/*
 * Supplies the text and hash helpers for ADC lines: splitting into words, escaping, UTF-8
 * checking, base32 without padding, and the Tiger digest. A line must be split before its words
 * are unescaped, because a space inside a value travels as "\s" and would otherwise look like a
 * separator. The decoders report bad input by returning false and may leave part of the result in
 * their output.
 */
#include "AdcText.h"

#include <mutex>

#include <rhash.h>

namespace {

constexpr const char* kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// A to Z give 0 to 25 and 2 to 7 give 26 to 31. Everything else, lower case and "=" included,
// gives -1.
int base32Value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= '2' && ch <= '7') return ch - '2' + 26;
  return -1;
}

}  // namespace

// Keeps empty words: two spaces in a row yield an empty word between them, and an empty line
// yields one empty word.
std::vector<std::string> adcWords(std::string_view line) {
  std::vector<std::string> words;
  size_t from = 0;
  for (;;) {
    size_t space = line.find(' ', from);
    words.emplace_back(line.substr(from, space == std::string_view::npos ? space : space - from));
    if (space == std::string_view::npos) return words;
    from = space + 1;
  }
}

std::string adcEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == ' ') {
      out += "\\s";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

bool adcUnescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash. A backslash at the very end has none and makes
    // the text invalid.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, value = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte is at i + extra, which must still lie inside the text before the
    // loop reads it.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    // Surrogates and values past 0x10FFFF are refused as well.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string base32Encode(std::string_view bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : bytes) {
    // Old bits fall off the top of the buffer harmlessly, since no more than 12 low bits are still
    // waiting to be written.
    buffer = (buffer << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32Alphabet[(buffer >> bits) & 31];
    }
  }
  // Leftover bits are filled with zeros on the right. The byte 0xFF gives 31, then 111 widened to
  // 11100, which is 28, so the text is "74".
  if (bits > 0) out += kBase32Alphabet[(buffer << (5 - bits)) & 31];
  return out;
}

bool base32Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : text) {
    int value = base32Value(ch);
    if (value < 0) return false;
    buffer = (buffer << 5) | static_cast<unsigned>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, as the encoder writes them: "74" decodes to 0xFF, but "75"
  // leaves a 1 and is refused.
  return (buffer & ((1u << bits) - 1)) == 0;
}

std::string tigerOf(std::string_view bytes) {
  static std::once_flag initialised;
  // The hash library is set up once, before the first digest, even when several threads arrive
  // together.
  std::call_once(initialised, [] { rhash_library_init(); });
  unsigned char digest[24];
  if (rhash_msg(RHASH_TIGER, bytes.data(), bytes.size(), digest) != 0) return std::string();
  // Returns the 24 raw bytes, not hex. The length is given because a digest may contain zero
  // bytes.
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}
