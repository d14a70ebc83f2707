/*
 * Maps the short names typed by the user to stored preferences and turns their values into text. A
 * table pairs each name with its setting and kind; cliSettingNamed finds the entry, and the kind
 * then decides how key and cliSettingValue read it. The unit functions add a readable rate for the
 * upload cap.
 */
#include "CliSettings.h"

#include <cstdio>
#include <cstdlib>

#include <strings.h>

#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxLockToKey.h"

namespace {

const CliSetting kSettings[] = {
    cliText("nick", vxSettings::nameSetting),
    cliText("email", vxSettings::emailSetting),
    cliText("description", vxSettings::fileDescriptionSetting),
    cliText("connection", vxSettings::connectionTypeSetting),
    cliFolder("downloads", vxSettings::vxDownloadDirectory, &downloadsDir),
    cliFolder("completed", vxSettings::vxCompletedTransfersDir, &copyToDir),
    cliNumber("slots", vxSettings::maxUploads),
    cliNumber("cap", vxSettings::uploadCapSetting),
    cliFlag("active", vxSettings::activeModeSetting),
    cliText("ip", vxSettings::downloadIPSetting),
    cliNumber("port", vxSettings::downloadPortSetting),
    cliNumber("searchport", vxSettings::searchPortSetting),
    cliEscape("keyescape", vxSettings::netKeyEscapeSetting),
    cliText("listname", vxSettings::netListNameSetting),
    cliText("linkschemes", vxSettings::netLinkSchemesSetting),
    cliFlag("clienttag", vxSettings::netClientTagSetting),
    cliFlag("redirects", vxSettings::followHubRedirectsSetting),
    cliFlag("reconnect", vxSettings::reconnectAutomaticallySetting),
    cliText("hublist", vxSettings::netPublicHubListsSetting),
};

}  // namespace

// The kind tells which member of the entry holds the key; a folder has no setting object and
// carries its key itself.
const char* CliSetting::key() const {
  switch (kind) {
    case text:
    case escape:
      return textSetting->key;
    case flag:
      return flagSetting->key;
    case number:
      return numberSetting->key;
    default:
      return folderKey;
  }
}

std::span<const CliSetting> cliSettings() { return kSettings; }

// The short name matches in either case, the stored key only exactly: "NICK" finds "nick". Null
// when neither matches, so callers must check.
const CliSetting* cliSettingNamed(const std::string& name) {
  for (const CliSetting& setting : kSettings) {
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
    case CliSetting::text:
      return vxPrefs->getString(*setting.textSetting);
    case CliSetting::escape:
      // Shows the letters of the escape in effect, which configuredKeyEscape works out, rather
      // than the stored text.
      return configuredKeyEscape().letters;
    default:
      // The default is reached through a pointer to the folder variable, so it is the folder known
      // at this call, not when the table was built.
      return vxPrefs->getString(setting.folderKey, *setting.folderDefault);
  }
}

const char* cliSettingUnit(const CliSetting& setting) {
  // The cap is recognised by the address of its setting object, so its table entry must point to
  // that very object.
  return setting.numberSetting == &vxSettings::uploadCapSetting ? "bytes/s" : "";
}

std::string cliSettingUnitText(const CliSetting& setting, const std::string& value) {
  std::string unit = cliSettingUnit(setting);
  if (unit.empty()) return unit;
  long long bytes = std::atoll(value.c_str());
  // Text that is no number reads as 0 and so counts as no cap too.
  if (bytes <= 0) return unit + " (no cap)";
  char kib[32];
  snprintf(kib, sizeof kib, "%.1f", static_cast<double>(bytes) / 1024.0);
  std::string text = kib;
  // Whole numbers lose their ".0": 51200 gives "50.0" and then "bytes/s (50 KiB/s)", while 1536
  // stays "1.5".
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return unit + " (" + text + " KiB/s)";
}
