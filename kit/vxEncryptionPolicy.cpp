/*
 * Keeps no policy of its own: each call asks the settings store again.
 */
#include "vxEncryptionPolicy.h"

#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxSettingsKeys.h"

vxEncryptionPolicy encryptionPolicy(kovPreferences* prefs) {
  // Callers without a store get the default.
  if (prefs == nullptr) return vxEncryptionPolicy::whenPossible;
  const char* value = prefs->getString(vxSettings::encryptTransfersSetting);
  if (streqv(value, "always")) return vxEncryptionPolicy::always;
  if (streqv(value, "never")) return vxEncryptionPolicy::never;
  // An empty or misspelled value ends here too.
  return vxEncryptionPolicy::whenPossible;
}

vxEncryptionPolicy encryptionPolicy() { return encryptionPolicy(vxPrefs); }
