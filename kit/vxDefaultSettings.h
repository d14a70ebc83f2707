#pragma once

#include <cstdint>

// The defaults resource "defaultSettings" (type "config") compiled into the
// program, so that both programs find it without an installed file. It is
// the same text as resources/defaultSettings.config; a test keeps the two
// equal.
const char* defaultSettingsText();
int64_t defaultSettingsLength();
