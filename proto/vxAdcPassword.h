#pragma once

#include "vxTigerTree.h"

// The answer to a hub's password challenge (IGPA <nonce>, answered with
// HPAS <answer>): Tiger(password ‖ nonce bytes) in base32, 39 characters.
// The password is the UTF-8 bytes the user typed; the nonce arrives in
// base32, and its decoded bytes follow the password with nothing between.
//
// The rules ask for a nonce of at least 24 bytes, while their own example
// is 24 characters (15 bytes). Hubs send both, so by default any non-empty
// length is answered; the strict reading, which refuses a nonce under 24
// bytes, is there for a user who wants it. The alphabet is strict either way:
// upper-case base32 without padding.
enum class vxNonceRule { anyLength, atLeast24Bytes };

enum class vxPasswordAnswerError {
  none,
  emptyNonce,
  badNonce,    // a character outside base32, or bits left over
  shortNonce,  // under 24 bytes, with atLeast24Bytes
  longNonce,   // over kMostNonceBytes
};

// Anything longer is not a nonce but an attempt to make us hash megabytes.
inline constexpr int kMostNonceBytes = 1024;

// Writes the 39 characters and a NUL into answer; false, with the reason,
// for a nonce it refuses (answer is then empty).
bool adcPasswordAnswer(const char* passwordUtf8, const char* nonce, vxNonceRule rule,
                       char answer[base32HashLength + 1], vxPasswordAnswerError* error = nullptr);
