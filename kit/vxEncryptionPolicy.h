#pragma once

class kovPreferences;

// How client-to-client transfers are encrypted, from the setting
// EncryptTransfers; a value it does not know reads as the default.
enum class vxEncryptionPolicy {
  whenPossible,
  always,
  never,
};

vxEncryptionPolicy encryptionPolicy(kovPreferences* prefs);
// The global settings store's.
vxEncryptionPolicy encryptionPolicy();

// The bit of a "$MyINFO" status byte that announces TLS transfers.
inline constexpr unsigned char kStatusTlsBit = 0x10;
// The status byte of a user who is just present.
inline constexpr unsigned char kStatusNormal = 0x01;
// The reply to a peer that asks for a file over a plain connection while
// we encrypt always.
inline constexpr char kSecureConnectionRequired[] = "Secure connection required!";
