#pragma once

#include <string>
#include <string_view>

// The hub's own lock and key: written apart from the client's transform so
// that a fault on one side cannot hide behind the same fault on the other.

// The constant every hub and client of this network mixes into a key.
constexpr int kHandshakeConstant = 5;

// The escaped key a client must answer to `lock`; `escape` is the three
// letters of "/%VXNddd%/".
std::string hubLockToKey(std::string_view lock, int constant, std::string_view escape = "VXN");

// A lock of `length` letters "a" to "y" whose first two letters are equal,
// so that its key holds at least one escape.
std::string hubRandomLock(size_t length);
