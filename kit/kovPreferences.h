#pragma once

#include <cstdint>

#include "vxSettingsKeys.h"

class kovHashTable;

// The settings store: named text values backed by a file in the MIME data
// format and seeded from a defaults file. Values are converted on each read
// with the reader's default and bounds, so a missing or damaged entry reads
// as the default. Booleans are stored as "True"/"False", integers as decimal
// text. The keys are in vxSettingsKeys.h.
class kovPreferences {
 public:
  // Reads the settings file, then adds every entry of the defaults file
  // whose key it lacks, after its own keys. A null defaultsPath uses the
  // defaults compiled into the program (resources/defaultSettings.config).
  kovPreferences(const char* path, const char* defaultsPath);
  // Saves to the store's own path.
  ~kovPreferences();
  kovPreferences(const kovPreferences&) = delete;
  kovPreferences& operator=(const kovPreferences&) = delete;

  // "True" and "False"; anything else, or a missing key, gives the default.
  bool getBool(const char* name, bool fallback);
  // Decimal conversion as the C library does it (leading blanks and a sign
  // allowed, stops at the first other byte), then clamped to [min, max];
  // the default is clamped too.
  int getInt(const char* name, int min, int max, int fallback);
  // Like getInt, but any stray byte makes the stored value 0.
  int64_t getInt64(const char* name, int64_t min, int64_t max, int64_t fallback);
  // The stored text itself, valid until the key is set again, or fallback.
  const char* getString(const char* name, const char* fallback);

  // Setting a key moves it to the end of the order: the last key set is
  // the last line written.
  void setBool(const char* name, bool flag);
  void setInt(const char* name, int value);
  void setInt64(const char* name, int64_t value);
  void setString(const char* name, const char* text);

  // The same through a setting of vxSettingsKeys.h, so that every reader of
  // a key passes that key's own bounds and default.
  bool getBool(const vxSettings::BoolSetting& setting);
  int getInt(const vxSettings::IntSetting& setting);
  int64_t getInt64(const vxSettings::Int64Setting& setting);
  const char* getString(const vxSettings::TextSetting& setting);
  void setBool(const vxSettings::BoolSetting& setting, bool flag);
  // Stored as given: bounds apply when the value is read.
  void setInt(const vxSettings::IntSetting& setting, int value);
  void setInt64(const vxSettings::Int64Setting& setting, int64_t value);
  void setString(const vxSettings::TextSetting& setting, const char* text);

  // Writes to path, or to the store's own path when null. True when the
  // file was replaced.
  bool save(const char* path);

  // The table itself (keys in file order, values texts), for readers that
  // walk every entry.
  kovHashTable* table() { return values; }

 private:
  // The stored text, or null when the key is missing.
  const char* lookup(const char* name);
  void putOwned(const char* name, char* text);

  kovHashTable* values;
  char* path;
  char* defaultsPath;
};

// The program's store, made by the launch sequence.
extern kovPreferences* vxPrefs;

// A new table of 64 buckets whose values are new texts; a missing file gives
// an empty table. The first byte after each colon is skipped whatever it is,
// a line feed followed by white space continues the value (that one byte is
// dropped), and a last line without a line break is lost.
kovHashTable* readMimeData(const char* path);
// The same from bytes in memory.
kovHashTable* parseMimeData(const char* data, int64_t length);
// Writes the table, whose values must be texts, in insertion order as
// "key: value" lines with one continuation line (" " + piece) per further
// line of a value. The file is replaced atomically. Entries whose key holds
// ":" or a line break, or begins with white space, cannot be read back as
// written and are left out with a log line. True when the file was replaced.
bool writeMimeData(kovHashTable* table, const char* path);
// Frees every value text and the table.
void freeMimeData(kovHashTable* table);

// One setting read straight from a settings file, for the launch before the
// store is made.
bool readBoolSetting(const char* path, const vxSettings::BoolSetting& setting);
