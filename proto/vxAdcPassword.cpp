/*
 * Answers a hub's password challenge by hashing the password followed by the decoded nonce and
 * writing the digest as base32 text. The nonce passes a chain of checks first, and each refusal
 * sets its own reason and returns before anything is allocated. Only a nonce that passes them all
 * reaches the hash.
 */
#include "vxAdcPassword.h"

#include <cstring>

#include "kovAlloc.h"

bool adcPasswordAnswer(const char* passwordUtf8, const char* nonce, vxNonceRule rule,
                       char answer[base32HashLength + 1], vxPasswordAnswerError* error) {
  kovAssert(passwordUtf8 != nullptr && nonce != nullptr);
  vxPasswordAnswerError ignored;
  // Lets every path below write a reason without testing for null.
  if (error == nullptr) error = &ignored;
  answer[0] = '\0';
  size_t nonceLength = strlen(nonce);
  if (nonceLength == 0) {
    *error = vxPasswordAnswerError::emptyNonce;
    return false;
  }
  if (nonceLength > base32LengthOf(kMostNonceBytes)) {
    *error = vxPasswordAnswerError::longNonce;
    return false;
  }
  size_t passwordLength = strlen(passwordUtf8);
  size_t nonceBytes = 0;
  uint8_t decoded[kMostNonceBytes];
  if (!base32Decode(nonce, nonceLength, decoded, sizeof decoded, &nonceBytes, false) ||
      nonceBytes == 0) {
    *error = vxPasswordAnswerError::badNonce;
    return false;
  }
  // The limit counts decoded bytes: 24 characters carry 120 bits, so 15 bytes, and are refused
  // here.
  if (rule == vxNonceRule::atLeast24Bytes && nonceBytes < 24) {
    *error = vxPasswordAnswerError::shortNonce;
    return false;
  }
  size_t total = passwordLength + nonceBytes;
  uint8_t* input = static_cast<uint8_t*>(kovAlloc(static_cast<int>(total)));
  memcpy(input, passwordUtf8, passwordLength);
  memcpy(input + passwordLength, decoded, nonceBytes);
  base32FromHash(tigerHash(input, total), answer);
  // The password does not stay behind in freed memory.
  memset(input, 0, total);
  kovFree(input);
  *error = vxPasswordAnswerError::none;
  return true;
}
