/*
 * Formats the object's address once, at construction; assignment leaves the text alone because the
 * address stays.
 */
#include "kovSerializeable.h"

#include <cstdint>
#include <cstdio>

kovSerializeable::kovSerializeable() { describeSelf(); }

// A copy is another object: it describes its own address.
kovSerializeable::kovSerializeable(const kovSerializeable&) { describeSelf(); }

kovSerializeable& kovSerializeable::operator=(const kovSerializeable&) { return *this; }

const char* kovSerializeable::toString() const { return objectText; }

void kovSerializeable::describeSelf() {
  unsigned low = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
  // Fills at most 24 of the 30 bytes; %8x pads short addresses with spaces, not zeros.
  snprintf(objectText, sizeof objectText, "kovObject at 0x%8x", low);
}
