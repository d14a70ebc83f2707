/*
 * Maps the short names of settings to typed entries of one constant table and turns values into
 * text and back. A lookup by name or key yields a pointer into that table, and the value, key and
 * unit functions then branch on the entry's kind to pick the matching typed pointer. Values are
 * read from vxPrefs at each call, so nothing is cached here. Rates have their own path: parseRate
 * reads a typed figure with its unit, and cliSettingUnitText shows a stored figure in a larger
 * unit.
 */
#include "CliSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxLockToKey.h"

namespace {

// Lookup takes the first match, so a short name must differ from the others even without regard to
// case. Folder entries hold the address of the default's pointer, which is followed only when a
// value is read.
const CliSetting kSettings[] = {
    cliText("nick", vxSettings::nameSetting),
    cliText("email", vxSettings::emailSetting),
    cliText("description", vxSettings::fileDescriptionSetting),
    cliText("connection", vxSettings::connectionTypeSetting),
    cliFolder("downloads", vxSettings::vxDownloadDirectory, &downloadsDir),
    cliFolder("completed", vxSettings::vxCompletedTransfersDir, &copyToDir),
    cliNumber("slots", vxSettings::maxUploads),
    cliRate("cap", vxSettings::uploadCapSetting),
    cliRate("downcap", vxSettings::downloadCapSetting),
    cliFlag("active", vxSettings::activeModeSetting),
    cliText("encrypt", vxSettings::encryptTransfersSetting),
    cliNumber("tlsport", vxSettings::tlsPortSetting),
    cliText("ip", vxSettings::downloadIPSetting),
    cliNumber("port", vxSettings::downloadPortSetting),
    cliNumber("searchport", vxSettings::searchPortSetting),
    cliEscape("keyescape", vxSettings::netKeyEscapeSetting),
    cliText("listname", vxSettings::netListNameSetting),
    cliText("linkschemes", vxSettings::netLinkSchemesSetting),
    cliText("tlslinkschemes", vxSettings::netTlsLinkSchemesSetting),
    cliFlag("clienttag", vxSettings::netClientTagSetting),
    cliFlag("redirects", vxSettings::followHubRedirectsSetting),
    cliFlag("reconnect", vxSettings::reconnectAutomaticallySetting),
    cliText("hublist", vxSettings::netPublicHubListsSetting),
    cliFlag("debuglog", vxSettings::debugLogSetting),
};

}  // namespace

// Only the pointer that belongs to the kind is set; the others are null, so a new kind needs its
// own case here or it falls through to folderKey.
const char* CliSetting::key() const {
  switch (kind) {
    case text:
    case escape:
      return textSetting->key;
    case flag:
      return flagSetting->key;
    case number:
      return numberSetting->key;
    case rate:
      return rateSetting->key;
    default:
      return folderKey;
  }
}

std::span<const CliSetting> cliSettings() { return kSettings; }

const CliSetting* cliSettingNamed(const std::string& name) {
  for (const CliSetting& setting : kSettings) {
    // The short name matches in any case, the settings key only exactly.
    if (strcasecmp(name.c_str(), setting.name) == 0 || name == setting.key()) return &setting;
  }
  return nullptr;
}

std::string cliSettingValue(const CliSetting& setting) {
  switch (setting.kind) {
    case CliSetting::flag:
      return vxPrefs->getBool(*setting.flagSetting) ? "on" : "off";
    case CliSetting::number:
      return std::to_string(vxPrefs->getInt(*setting.numberSetting));
    case CliSetting::rate:
      return std::to_string(vxPrefs->getInt64(*setting.rateSetting));
    case CliSetting::text:
      return vxPrefs->getString(*setting.textSetting);
    // Shows the letters that configuredKeyEscape() gives, not a direct read of the stored text.
    case CliSetting::escape:
      return configuredKeyEscape().letters;
    default:
      return vxPrefs->getString(setting.folderKey, *setting.folderDefault);
  }
}

const char* cliSettingUnit(const CliSetting& setting) {
  return setting.kind == CliSetting::rate ? "bytes/s" : "";
}

namespace {

struct RateUnit {
  const char* name;
  int64_t bytes;
};

// Largest first, for showing a rate in the largest unit it fills.
const RateUnit kRateUnits[] = {{"GiB", int64_t{1} << 30}, {"MiB", 1 << 20}, {"KiB", 1 << 10}};

// The multiplier that a unit as typed stands for; 0 when it is none.
int64_t unitBytes(std::string unit) {
  for (char& c : unit) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // A bare "/s" is too short to be cut and is refused below as an unknown prefix.
  if (unit.size() > 2 && unit.compare(unit.size() - 2, 2, "/s") == 0) unit.resize(unit.size() - 2);
  if (unit.empty() || unit == "b" || unit == "bytes") return 1;
  const char* prefixes = "kmg";
  const char* prefix = unit.size() <= 3 ? strchr(prefixes, unit[0]) : nullptr;
  // strchr also finds the terminating zero, so a NUL as first character must be turned away here.
  if (prefix == nullptr || *prefix == '\0') return 0;
  std::string rest = unit.substr(1);
  if (!rest.empty() && rest != "b" && rest != "ib") return 0;
  // The prefix's position gives the shift: "m" is at 1, so 10 * 2 = 20 bits, or 1048576.
  return int64_t{1} << (10 * (prefix - prefixes + 1));
}

}  // namespace

// "1.5 MiB/s" splits into "1.5" and "MiB/s" and gives 1572864. A sign leaves the number empty and
// is refused; on false, *bytes stays untouched.
bool parseRate(const std::string& text, int64_t* bytes) {
  size_t at = 0;
  while (at < text.size() && (isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.'))
    ++at;
  std::string number = text.substr(0, at);
  if (number.empty() || number == "." || std::count(number.begin(), number.end(), '.') > 1)
    return false;
  while (at < text.size() && text[at] == ' ') ++at;
  int64_t multiplier = unitBytes(text.substr(at));
  if (multiplier == 0) return false;
  // Digits beyond what any cap can take cannot pass the bound below.
  if (number.size() > 15) number = "9999999999999999";
  double value = strtod(number.c_str(), nullptr) * static_cast<double>(multiplier);
  // Bounded before rounding, as llround has no defined result for a value beyond its range.
  if (value > 9.0e15) value = 9.0e15;
  *bytes = llround(value);
  return true;
}

std::string cliSettingUnitText(const CliSetting& setting, const std::string& value) {
  std::string unit = cliSettingUnit(setting);
  if (unit.empty()) return unit;
  long long bytes = std::atoll(value.c_str());
  if (bytes <= 0) return unit + " (no cap)";
  // KiB is the fallback for rates below 1024, so 512 shows as "0.5 KiB/s".
  const RateUnit* shown = &kRateUnits[2];
  for (const RateUnit& each : kRateUnits) {
    if (bytes >= each.bytes) {
      shown = &each;
      break;
    }
  }
  char figure[32];
  snprintf(figure, sizeof figure, "%.1f",
           static_cast<double>(bytes) / static_cast<double>(shown->bytes));
  std::string text = figure;
  // Drops an empty fraction: 40960 gives "40.0", then "40".
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return unit + " (" + text + " " + shown->name + "/s)";
}
