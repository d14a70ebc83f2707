/*
 * Keeps named text settings in a hash table that is loaded from "key: value" text and written back
 * whole. parseMimeData builds the table byte by byte, the getters convert the stored text at each
 * read, and the setters turn a value into new text that replaceEntry stores. Saving goes through
 * formatMimeData, which sizes the output before filling it. The table's holder owns the value
 * texts, so a table made here ends in freeMimeData, not in a plain delete.
 */
#include "kovPreferences.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxDefaultSettings.h"
#include "vxLog.h"

kovPreferences* vxPrefs = nullptr;

namespace {

const int kBuckets = 64;
const int kFirstValueSize = 16;

// The value bytes of one entry, in a block that doubles when full.
struct ValueBuilder {
  // The struct has no destructor: whoever makes a builder frees this block at the end, as
  // parseMimeData does.
  char* bytes;
  // Value bytes so far, without the closing NUL; stays below capacity.
  int held;
  int capacity;

  ValueBuilder()
      : bytes(static_cast<char*>(kovAlloc(kFirstValueSize))), held(0), capacity(kFirstValueSize) {}

  // With the first capacity of 16, fifteen bytes fit; the sixteenth finds held at 15 and doubles
  // the block to 32 before it is stored.
  void add(char c) {
    // One byte stays free for the closing NUL.
    if (held + 1 >= capacity) {
      // The call takes the old size as well as the new one, so capacity may change only
      // afterwards.
      bytes = static_cast<char*>(kovRealloc(bytes, capacity, capacity * 2));
      capacity *= 2;
    }
    bytes[held++] = c;
  }

  // Hands the value over as a new text and starts an empty one.
  char* take() {
    // add() has kept this byte free. The block itself stays with the builder for the next value,
    // and the copy is only as long as its text.
    bytes[held] = 0;
    char* value = copyString(bytes);
    held = 0;
    return value;
  }
};

// The last occurrence of a key wins and moves to the end of the order.
void replaceEntry(kovHashTable* table, const char* key, char* value) {
  // Takes over value. The old text is freed here, so a pointer that getString returned for this
  // key is dead afterwards.
  if (table->contains(key)) kovFree(table->remove(key));
  table->put(key, value);
}

// The length plus one must fit an int, the type in which the block size is passed.
char* copyBytes(const char* data, int64_t length) {
  char* text = static_cast<char*>(kovAlloc(static_cast<int>(length + 1)));
  memcpy(text, data, static_cast<size_t>(length));
  text[length] = 0;
  return text;
}

// The key running from `start` to the next colon; the position of that
// colon, or -1 when there is none (reading stops).
int64_t readKey(const char* data, int64_t length, int64_t start, char** key) {
  // start may equal length: the search then covers no bytes and reading stops. Line feeds do not
  // end the search, so a line without a colon becomes part of the next key.
  const char* colon = static_cast<const char*>(memchr(data + start, ':', length - start));
  // *key is left as it was here; the caller must have set it to null to know that there is nothing
  // to free.
  if (colon == nullptr) return -1;
  *key = copyBytes(data + start, colon - (data + start));
  return colon - data;
}

// A colon or a line break would end the key early, and a key that begins
// with white space would read as a continuation line of the entry before it.
bool canBeReadBack(const char* key) {
  return strchr(key, ':') == nullptr && strchr(key, '\n') == nullptr && !isSpace(key[0]);
}

// Bytes of one entry as written: key ":" then " " piece "\n" per piece.
int64_t entryLength(const char* key, char** pieces, int count) {
  // The count must match what appendEntry writes. Key "ab" with the pieces "1" and "2" takes 3 + 3
  // + 3 = 9 bytes: "ab:", " 1\n" and " 2\n".
  int64_t length = static_cast<int64_t>(strlen(key)) + 1;
  for (int i = 0; i < count; ++i) length += static_cast<int64_t>(strlen(pieces[i])) + 2;
  return length;
}

// Writes no NUL and checks no bound; the returned position is where the next entry starts.
char* appendEntry(char* out, const char* key, char** pieces, int count) {
  size_t keyLength = strlen(key);
  memcpy(out, key, keyLength);
  out += keyLength;
  *out++ = ':';
  for (int i = 0; i < count; ++i) {
    size_t pieceLength = strlen(pieces[i]);
    *out++ = ' ';
    memcpy(out, pieces[i], pieceLength);
    out += pieceLength;
    *out++ = '\n';
  }
  return out;
}

// The file's bytes in a new block; *length receives their number. Two passes,
// the first to size the block.
char* formatMimeData(kovHashTable* table, int64_t* length) {
  *length = 0;
  // Both passes must leave out the same entries and split values alike, or the second would write
  // past the block that the first one measured.
  for (int pass = 0; pass < 2; ++pass) {
    char* bytes = pass == 0 ? nullptr : static_cast<char*>(kovAlloc(static_cast<int>(*length + 1)));
    char* out = bytes;
    kovHashTable::Enumerator entries(table);
    while (entries.hasNext()) {
      const char* value = static_cast<const char*>(entries.next());
      const char* key = entries.currentKey();
      if (!canBeReadBack(key)) {
        // Logged in the first pass only, so each key left out is reported once per write.
        if (pass == 0)
          vxLog(vxLogLevel::warning,
                "writeMimeData: leaving out the key %s, which cannot be read back", key);
        continue;
      }
      int count = 0;
      // An empty value still gives one empty piece, so its key is written as "key: \n" and
      // survives a round trip.
      char** pieces = splited(value, "\n", &count);
      if (pass == 0)
        *length += entryLength(key, pieces, count);
      else
        out = appendEntry(out, key, pieces, count);
      freeStrings(pieces, count);
    }
    if (pass == 1) return bytes;
  }
  return nullptr;
}

}  // namespace

// Traced example: "a: 1\n 2\nb: 3\n" gives a the value "1\n2" and b the value "3". After the last
// line feed readKey has no bytes left, returns -1 and ends the loop.
kovHashTable* parseMimeData(const char* data, int64_t length) {
  kovHashTable* table = new kovHashTable(kBuckets);
  char* key = nullptr;
  int64_t colon = readKey(data, length, 0, &key);
  if (colon < 0) return table;
  ValueBuilder value;
  int64_t i = colon + 2;
  while (i < length) {
    char c = data[i];
    if (c != '\n') {
      value.add(c);
      ++i;
    } else if (i + 1 < length && isSpace(data[i + 1])) {
      // A line feed counts as white space too, so an empty line does not end an entry: "a: 1\n\nb:
      // 2\n" gives a the value "1\nb: 2".
      value.add('\n');
      i += 2;
    } else {
      replaceEntry(table, key, value.take());
      kovFree(key);
      // Without this, a failing readKey would leave the freed key in place and the kovFree after
      // the loop would free it again.
      key = nullptr;
      colon = readKey(data, length, i + 1, &key);
      if (colon < 0) break;
      i = colon + 2;
    }
  }
  // A value cut off by the end of the data is dropped with its key.
  if (key != nullptr) kovFree(key);
  kovFree(value.bytes);
  return table;
}

kovHashTable* readMimeData(const char* path) {
  vxLog(vxLogLevel::debug, "readMimeData: %s", path);
  if (!kovFileExists(path)) return new kovHashTable(kBuckets);
  char* data = nullptr;
  int64_t length = readWholeFile(&data, path);
  kovHashTable* table = parseMimeData(data, length);
  kovFree(data);
  return table;
}

// The whole text is built in memory before the file is touched, and its block is freed whether or
// not the replacement succeeds.
bool writeMimeData(kovHashTable* table, const char* path) {
  int64_t length = 0;
  kovOwned<char> bytes(formatMimeData(table, &length));
  return replaceFileAtomically(path, bytes, length);
}

void freeMimeData(kovHashTable* table) {
  // The values are reached through the table, so they go before it.
  for (void* value : kovValues(table)) kovFree(value);
  delete table;
}

kovPreferences::kovPreferences(const char* path, const char* defaultsPath) {
  kovAssert(path);
  this->path = copyString(path);
  this->defaultsPath = copyString(defaultsPath == nullptr ? "" : defaultsPath);
  values = readMimeData(path);
  kovHashTable* defaults = defaultsPath == nullptr
                               ? parseMimeData(defaultSettingsText(), defaultSettingsLength())
                               : readMimeData(defaultsPath);
  kovHashTable::Enumerator entries(defaults);
  while (entries.hasNext()) {
    const char* text = static_cast<const char*>(entries.next());
    const char* key = entries.currentKey();
    // Copied because the defaults table frees its own texts below. Seeded entries are saved like
    // any other, so a later change of a default does not reach a file that already holds the key.
    if (!values->contains(key)) values->put(key, copyString(text));
  }
  freeMimeData(defaults);
}

kovPreferences::~kovPreferences() {
  // Must come first: saving reads both the path and the table.
  save(nullptr);
  kovFree(path);
  kovFree(defaultsPath);
  freeMimeData(values);
}

namespace {

bool boolFromText(const char* text, bool fallback) {
  if (text == nullptr) return fallback;
  // The match is exact, so "true" or "1" gives the fallback.
  if (streqv(text, "True")) return true;
  if (streqv(text, "False")) return false;
  return fallback;
}

}  // namespace

bool kovPreferences::getBool(const char* name, bool fallback) {
  return boolFromText(lookup(name), fallback);
}

bool readBoolSetting(const char* path, const vxSettings::BoolSetting& setting) {
  kovHashTable* table = readMimeData(path);
  // The flag is worked out before the table goes, since the text belongs to the table. The
  // defaults file plays no part here: a missing key gives the setting's own fallback.
  bool flag = boolFromText(
      table->contains(setting.key) ? static_cast<const char*>(table->get(setting.key)) : nullptr,
      setting.fallback);
  freeMimeData(table);
  return flag;
}

int kovPreferences::getInt(const char* name, int min, int max, int fallback) {
  const char* text = lookup(name);
  // strtol rather than atoi: same digits, but no undefined result when the
  // stored number does not fit.
  long long value = text == nullptr ? fallback : strtoll(text, nullptr, 10);
  // Clamping happens in the wide type, before the cast, so "99999999999" with a max of 100 gives
  // 100. Text without digits reads as 0, not as the fallback: "abc" with a min of 1 gives 1.
  if (value < min) return min;
  if (value > max) return max;
  return static_cast<int>(value);
}

int64_t kovPreferences::getInt64(const char* name, int64_t min, int64_t max, int64_t fallback) {
  const char* text = lookup(name);
  int64_t value = text == nullptr ? fallback : parseInt64(text, 10);
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

const char* kovPreferences::getString(const char* name, const char* fallback) {
  const char* text = lookup(name);
  return text == nullptr ? fallback : text;
}

const char* kovPreferences::lookup(const char* name) {
  if (!values->contains(name)) return nullptr;
  return static_cast<const char*>(values->get(name));
}

// text must be a kovAlloc block that the caller gives up; the table's holder frees it.
void kovPreferences::putOwned(const char* name, char* text) { replaceEntry(values, name, text); }

void kovPreferences::setBool(const char* name, bool flag) {
  putOwned(name, copyString(flag ? "True" : "False"));
}

void kovPreferences::setInt(const char* name, int value) { putOwned(name, formatInt64(value, 10)); }

void kovPreferences::setInt64(const char* name, int64_t value) {
  putOwned(name, formatInt64(value, 10));
}

void kovPreferences::setString(const char* name, const char* text) {
  kovAssert(text);
  // The copy is made before the old text is freed, so text may be the pointer getString returned
  // for this same key.
  putOwned(name, copyString(text));
}

bool kovPreferences::getBool(const vxSettings::BoolSetting& setting) {
  return getBool(setting.key, setting.fallback);
}

int kovPreferences::getInt(const vxSettings::IntSetting& setting) {
  return getInt(setting.key, setting.min, setting.max, setting.fallback);
}

int64_t kovPreferences::getInt64(const vxSettings::Int64Setting& setting) {
  return getInt64(setting.key, setting.min, setting.max, setting.fallback);
}

const char* kovPreferences::getString(const vxSettings::TextSetting& setting) {
  return getString(setting.key, setting.fallback);
}

void kovPreferences::setBool(const vxSettings::BoolSetting& setting, bool flag) {
  setBool(setting.key, flag);
}

void kovPreferences::setInt(const vxSettings::IntSetting& setting, int value) {
  setInt(setting.key, value);
}

void kovPreferences::setInt64(const vxSettings::Int64Setting& setting, int64_t value) {
  setInt64(setting.key, value);
}

void kovPreferences::setString(const vxSettings::TextSetting& setting, const char* text) {
  setString(setting.key, text);
}

// Saving to another path leaves the store's own path unchanged, so the destructor still writes to
// that one.
bool kovPreferences::save(const char* path) {
  return writeMimeData(values, path == nullptr ? this->path : path);
}
