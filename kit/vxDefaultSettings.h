#pragma once

#include <cstdint>

// The defaults resource "defaultSettings" (type "config") compiled into the
// program, so that both programs find it without an installed file. The
// build generates it from resources/defaultSettings.config
// (kit/vxDefaultSettings.cpp.in), so the text is that file's bytes.
const char* defaultSettingsText();
int64_t defaultSettingsLength();
