#pragma once

#include <span>
#include <string>

#include "vxSettingsKeys.h"

// A setting that the "set" and "settings" commands know, by its short name.
// Each refers to its own setting of vxSettingsKeys.h, so its key, bounds
// and default are that setting's; folders carry the folder-table entry that
// is their default instead, as it is only known at run time.
struct CliSetting {
  // An escape is a text of exactly three capitals A-Z.
  // A rate is bytes per second, typed with or without a unit.
  enum Kind { text, folder, flag, number, escape, rate };

  const char* name;
  Kind kind;
  const vxSettings::TextSetting* textSetting;   // text
  const vxSettings::BoolSetting* flagSetting;   // flag
  const vxSettings::IntSetting* numberSetting;  // number
  const char* folderKey;                        // folder
  const char* const* folderDefault;             // folder
  const vxSettings::Int64Setting* rateSetting;  // rate

  const char* key() const;
};

constexpr CliSetting cliText(const char* name, const vxSettings::TextSetting& setting) {
  return {name, CliSetting::text, &setting, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr CliSetting cliEscape(const char* name, const vxSettings::TextSetting& setting) {
  return {name, CliSetting::escape, &setting, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr CliSetting cliFlag(const char* name, const vxSettings::BoolSetting& setting) {
  return {name, CliSetting::flag, nullptr, &setting, nullptr, nullptr, nullptr, nullptr};
}
constexpr CliSetting cliNumber(const char* name, const vxSettings::IntSetting& setting) {
  return {name, CliSetting::number, nullptr, nullptr, &setting, nullptr, nullptr, nullptr};
}
constexpr CliSetting cliRate(const char* name, const vxSettings::Int64Setting& setting) {
  return {name, CliSetting::rate, nullptr, nullptr, nullptr, nullptr, nullptr, &setting};
}
constexpr CliSetting cliFolder(const char* name, const char* key, const char* const* fallback) {
  return {name, CliSetting::folder, nullptr, nullptr, nullptr, key, fallback, nullptr};
}

// Every setting, in the order "settings" lists them.
std::span<const CliSetting> cliSettings();
// By short name (any case) or by settings key; null when there is none.
const CliSetting* cliSettingNamed(const std::string& name);
// The value as the program uses it: the stored one read with the setting's
// own bounds and default; booleans as "on" or "off". Texts are Latin-1,
// folders the file system's bytes.
std::string cliSettingValue(const CliSetting& setting);
// The unit the value is counted in ("bytes/s" for the caps), or "".
const char* cliSettingUnit(const CliSetting& setting);
// What follows a shown value: for a cap its unit and the same rate in
// KiB/s, MiB/s or GiB/s ("bytes/s (40 KiB/s)", "bytes/s (no cap)" for 0),
// else "".
std::string cliSettingUnitText(const CliSetting& setting, const std::string& value);
// A rate as typed: bytes per second, or a number (with a fraction) and
// B/s, KiB/s, MiB/s or GiB/s (any case, "/s" optional, "K", "KB" ... alike,
// all powers of 1024), rounded to whole bytes. False for anything else.
bool parseRate(const std::string& text, int64_t* bytes);
