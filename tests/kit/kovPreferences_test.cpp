/*
 * Exercises a settings store that reads "key: value" text into a hash table, offers typed reads
 * and writes, and saves the table back. Values from the settings file come first, and defaults
 * fill in only the missing keys. Destroying a store saves it, so tests that look at the file
 * afterwards close the store's scope first. Tables made by the parser own their values and go to
 * freeMimeData(), while a table filled with borrowed strings is simply deleted.
 */
#include "kovPreferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"
#include "TestFiles.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "vxDefaultSettings.h"
#include "vxSettingsKeys.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(kovHashTable* table) {
  Entries entries;
  kovHashTable::Enumerator* walk = table->enumerator();
  while (walk->hasNext()) {
    // next() gets its own statement because currentKey() depends on it, and the order in which
    // arguments of one call are evaluated is not fixed.
    const char* value = static_cast<const char*>(walk->next());
    entries.emplace_back(walk->currentKey(), value);
  }
  delete walk;
  return entries;
}

// The entries are copied into strings before the table and its values are freed, so the result can
// outlive both.
Entries parsed(const std::string& bytes) {
  kovHashTable* table = parseMimeData(bytes.data(), static_cast<int64_t>(bytes.size()));
  Entries entries = entriesOf(table);
  freeMimeData(table);
  return entries;
}

// Members are built in declaration order, so scratch must stay first: root refers into it and both
// paths are made from it. The files themselves do not exist until a test writes them.
class PreferencesTest : public testing::Test {
 protected:
  ScratchFolder scratch{"kovPrefs"};
  const std::string& root = scratch.path();
  std::string settings = scratch.at("VXSettings.config");
  std::string defaults = scratch.at("defaultSettings.config");
};

struct ParseCase {
  const char* name;
  std::string bytes;
  Entries expected;
};

TEST(MimeData, ParseCases) {
  // An entry is stored only once its line break is seen, which is why "b: 2" at the end of the
  // bytes vanishes. A line that starts with a space or tab is joined to the value before it with a
  // line break, minus that first character.
  const ParseCase cases[] = {
      {"continuation line",
       "vxName: bob\n the builder\nActiveMode: False\n",
       {{"vxName", "bob\nthe builder"}, {"ActiveMode", "False"}}},
      {"last line without a line break is lost", "a: 1\nb: 2", {{"a", "1"}}},
      {"windows line ends keep the carriage return",
       "a: 12\r\nb: True\r\n",
       {{"a", "12\r"}, {"b", "True\r"}}},
      {"byte after the colon is skipped whatever it is", "key:value\n", {{"key", "alue"}}},
      {"last occurrence wins and moves to the end", "a: 1\nb: 2\na: 3\n", {{"b", "2"}, {"a", "3"}}},
      {"tab continues a value", "a: x\n\ty\n", {{"a", "x\ny"}}},
      {"empty value", "a: \nb: 2\n", {{"a", ""}, {"b", "2"}}},
      {"continuation holding only the space ends in a line break", "a: x\n \n", {{"a", "x\n"}}},
      {"text after the last entry without a colon", "a: 1\ntrailing\n", {{"a", "1"}}},
      {"colon at the very end", "a:", {}},
      {"no colon at all", "hello\nworld\n", {}},
      {"empty", "", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsed(c.bytes), c.expected);
  }
}

TEST_F(PreferencesTest, MimeDataRoundTripsAwkwardValues) {
  const Entries values = {{"plain", "value"},      {"empty", ""},
                          {"lines", "one\ntwo"},   {"trailing", "ends\n"},
                          {"leading", "\nstarts"}, {"spaced", "  two spaces"},
                          {"cr", "x\r"},           {"latin1", "caf\xe9"}};
  kovHashTable* table = new kovHashTable(64);
  // The table borrows text owned by the vector, which is why it is deleted below and not passed to
  // freeMimeData(), which would free the values as well.
  for (const auto& [key, value] : values) table->put(key.c_str(), const_cast<char*>(value.c_str()));
  EXPECT_TRUE(writeMimeData(table, settings.c_str()));
  delete table;

  // A line break inside a value is written as a break plus one space, which reading turns back.
  // Thus "ends\n" becomes "ends", then a line with just the space, and the final break survives.
  EXPECT_EQ(readFile(settings),
            "plain: value\nempty: \nlines: one\n two\ntrailing: ends\n \nleading: \n starts\n"
            "spaced:   two spaces\ncr: x\r\nlatin1: caf\xe9\n");
  struct stat status;
  ASSERT_EQ(stat(settings.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  kovHashTable* back = readMimeData(settings.c_str());
  EXPECT_EQ(entriesOf(back), values);
  freeMimeData(back);
}

TEST_F(PreferencesTest, KeysThatCannotBeReadBackAreLeftOut) {
  kovHashTable* table = new kovHashTable(64);
  // Reading splits at the first colon, so this key would come back as "Music" with the rest in its
  // value. Such entries are skipped, and the write still reports success.
  table->put("Music: Live", const_cast<char*>("/home/u/Music: Live/"));
  table->put("two\nlines", const_cast<char*>("x"));
  table->put("Books", const_cast<char*>("/home/u/Books/"));
  // Written after another entry, it would read as that entry's next line.
  table->put(" Live", const_cast<char*>("/home/u/ Live/"));
  EXPECT_TRUE(writeMimeData(table, settings.c_str()));
  delete table;
  EXPECT_EQ(readFile(settings), "Books: /home/u/Books/\n");
  table = readMimeData(settings.c_str());
  EXPECT_EQ(entriesOf(table), (Entries{{"Books", "/home/u/Books/"}}));
  freeMimeData(table);
}

TEST_F(PreferencesTest, ReadingAMissingFileGivesAnEmptyTable) {
  kovHashTable* table = readMimeData((root + "/none.config").c_str());
  // The result is an empty table, not null, so callers can use and free it without a check.
  EXPECT_EQ(table->numItems(), 0);
  freeMimeData(table);
}

TEST_F(PreferencesTest, TypedReads) {
  writeFile(settings,
      "big: 99\nletters: abc\nnegative: -5\nspaced:  12\ncrlf: 7\r\nhuge: 99999999999\n"
      "yes: True\nno: False\nwinTrue: True\r\nother: yes\nname: bob\nn64: 123456789012\n"
      "stray64: 12x\nneg64: -9\n");
  kovPreferences prefs(settings.c_str(), defaults.c_str());

  struct IntCase {
    const char* key;
    int min, max, fallback, expected;
  };
  // A present value is converted, then clamped: "abc" counts as 0, not as the fallback 4, and
  // 99999999999 stops at the maximum instead of wrapping. The fallback is clamped too, so 50
  // becomes 32 and -3 becomes 1.
  const IntCase ints[] = {
      {"big", 0, 32, 4, 32},     {"letters", 0, 32, 4, 0},
      {"negative", 0, 32, 4, 0}, {"negative", -10, 32, 4, -5},
      {"spaced", 0, 32, 4, 12},  {"crlf", 0, 32, 4, 7},
      {"huge", 0, 32, 4, 32},    {"huge", -100, 1 << 30, 4, 1 << 30},
      {"missing", 0, 32, 4, 4},  {"missing", 0, 32, 50, 32},
      {"missing", 1, 32, -3, 1},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.min) + ".." + std::to_string(c.max));
    EXPECT_EQ(prefs.getInt(c.key, c.min, c.max, c.fallback), c.expected);
  }

  EXPECT_EQ(prefs.getInt64("n64", 0, INT64_MAX, 1), 123456789012LL);
  // The 64-bit read is stricter than getInt(): one stray character makes the whole value 0, so
  // "7\r" gives 0 here but 7 above. The range starts at -1 and the fallback is 5, so a 0 can come
  // from neither.
  EXPECT_EQ(prefs.getInt64("stray64", -1, 100, 5), 0);
  EXPECT_EQ(prefs.getInt64("crlf", -1, 100, 5), 0);
  EXPECT_EQ(prefs.getInt64("neg64", -100, 100, 5), -9);
  EXPECT_EQ(prefs.getInt64("missing", 10, 100, 500), 100);

  EXPECT_TRUE(prefs.getBool("yes", false));
  EXPECT_FALSE(prefs.getBool("no", true));
  // The carriage return makes this text neither "True" nor "False", so the fallback decides, as
  // both calls show.
  EXPECT_TRUE(prefs.getBool("winTrue", true));
  EXPECT_FALSE(prefs.getBool("winTrue", false));
  EXPECT_FALSE(prefs.getBool("other", false));
  EXPECT_TRUE(prefs.getBool("missing", true));

  const char* fallback = "fallback";
  EXPECT_STREQ(prefs.getString("name", fallback), "bob");
  // This compares pointers, not text: for a missing key the caller gets its own fallback back.
  EXPECT_EQ(prefs.getString("missing", fallback), fallback);
}

TEST_F(PreferencesTest, DefaultsFollowTheFileAndNeverOverrideIt) {
  writeFile(settings, "a: 1\nb: 2\n");
  writeFile(defaults, "b: 9\nc: 3\nd: 4\n");
  {
    kovPreferences prefs(settings.c_str(), defaults.c_str());
    // The defaults are added after the file's entries in their own order, and b keeps 2 although
    // the defaults say 9.
    EXPECT_EQ(entriesOf(prefs.table()), (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
  }
  // Destruction saved the merged table; the defaults file is untouched.
  EXPECT_EQ(readFile(settings), "a: 1\nb: 2\nc: 3\nd: 4\n");
  EXPECT_EQ(readFile(defaults), "b: 9\nc: 3\nd: 4\n");
}

TEST_F(PreferencesTest, SettingMovesTheKeyToTheEndOfTheFile) {
  writeFile(settings, "vxName: bob\nActiveMode: False\nvxMaxUploads: 3\n");
  kovPreferences prefs(settings.c_str(), defaults.c_str());
  // Setting a key removes and re-adds it, so changed keys follow the untouched vxMaxUploads in the
  // order they were set. No defaults file exists here, so nothing else is merged in.
  prefs.setString(vxSettings::vxName, "alice");
  prefs.setBool(vxSettings::ActiveMode, true);
  prefs.setInt("ports", -5);
  prefs.setInt64("big", 123456789012LL);
  EXPECT_STREQ(prefs.getString(vxSettings::vxName, ""), "alice");
  // A null path saves to the store's own file; a given path writes the same bytes elsewhere.
  EXPECT_TRUE(prefs.save(nullptr));
  EXPECT_EQ(readFile(settings),
            "vxMaxUploads: 3\nvxName: alice\nActiveMode: True\nports: -5\nbig: 123456789012\n");

  std::string copy = root + "/copy.config";
  EXPECT_TRUE(prefs.save(copy.c_str()));
  EXPECT_EQ(readFile(copy), readFile(settings));
}

TEST_F(PreferencesTest, FailedSaveKeepsTheOldSettingsFile) {
  std::string old = "vxName: bob\n";
  writeFile(settings, old);
  // Saving writes a ".tmp" file beside the target first, and a folder of that name blocks it. Both
  // the explicit save and the one on destruction fail, before the old file is touched.
  ASSERT_EQ(mkdir((settings + ".tmp").c_str(), 0700), 0);
  {
    kovPreferences prefs(settings.c_str(), defaults.c_str());
    prefs.setString(vxSettings::vxName, "alice");
    EXPECT_FALSE(prefs.save(nullptr));
  }
  EXPECT_EQ(readFile(settings), old);
}

// The build writes the shipped file into the program; what counts is that
// a store seeded from the compiled-in text reads as one seeded from the file.
TEST_F(PreferencesTest, CompiledInDefaultsReadAsTheShippedFile) {
  const char* shippedPath = VEXLIN_SOURCE_DIR "/resources/defaultSettings.config";
  std::string shipped = readFile(shippedPath);
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(shipped.back(), '\n') << "a last line without a line break would be lost";

  // The settings file does not exist, so all entries come from the shipped defaults. The second
  // store passes null to select the compiled-in text, and has its own path so that the two saves
  // on destruction do not share a file.
  kovPreferences fromFile(settings.c_str(), shippedPath);
  kovPreferences compiledIn((root + "/other.config").c_str(), nullptr);
  EXPECT_EQ(entriesOf(compiledIn.table()), entriesOf(fromFile.table()));
  // Comparing with the parsed file shows that no shipped entry was dropped or added on the way in.
  EXPECT_EQ(compiledIn.table()->numItems(), static_cast<int>(parsed(shipped).size()));

  // The values the file ships, read against fallbacks that differ from them.
  EXPECT_EQ(compiledIn.getInt(vxSettings::maxUploads.key, 0, 32, 0), 4);
  EXPECT_EQ(compiledIn.getInt(vxSettings::displayUploadCap, 0, 128, 0), 12);
  EXPECT_EQ(compiledIn.getInt(vxSettings::favFileView, 0, 2, 0), 1);
  EXPECT_TRUE(compiledIn.getBool(vxSettings::ActiveMode, false));
  EXPECT_STREQ(compiledIn.getString(vxSettings::DownloadIP, ""), "Default");
}

}  // namespace
