#pragma once

// The challenge of both handshakes: a side sends "$Lock" with a lock and the
// other side answers "$Key" with the key computed from it. Keys never carry
// the bytes 0, 5, "$", "`", "|" and "~" raw; each is written as the ten
// characters "/%VXN", its value in three digits, "%/". Networks spell the
// three letters differently; the settings key "NetKeyEscape" names them.

// Every hub and client that is to complete a handshake with us mixes the
// same constant into its keys.
constexpr int vxHandshakeConstant = 5;

// The three letters inside the escapes, NUL-terminated.
struct vxKeyEscape {
  char letters[4];
};

// Our own spelling, "VXN".
vxKeyEscape defaultKeyEscape();
// The letters of `text` when it is exactly three letters A-Z, else the
// default.
vxKeyEscape keyEscapeFrom(const char* text);
// The escape of the settings store ("NetKeyEscape"), read at each call so
// that a changed setting holds for the next handshake; the default when
// there is no store.
vxKeyEscape configuredKeyEscape();

// The escaped key of the first `length` bytes of `lock` (any bytes, NUL
// included). A new text owned by the caller; an empty lock gives "".
char* lockToKey(const char* lock, int length, int constant, const vxKeyEscape& escape);
// As above with the configured escape.
char* lockToKey(const char* lock, int length, int constant);

// The lock a key was computed from; only escapes with the given letters are
// decoded. A text that is no key decodes to some lock that will not match.
// A new text owned by the caller.
char* keyToLock(const char* key, int constant, const vxKeyEscape& escape);
// As above with the configured escape.
char* keyToLock(const char* key, int constant);

// `size` random letters from "a" to "y"; a negative size draws the length
// from 45 to 144. A new text owned by the caller.
char* randomLock(int size);
