/*
 * Checks the hub list's rules without a server: where the lists are stored, how rows survive
 * saving and loading, how recent and favourite hubs are added, and how fetched bytes and address
 * settings are converted. The fixture works in a scratch folder with an empty public address, so
 * its sources have nothing to fetch. Most tests build rows from "|"-joined texts, run one
 * operation and compare the list in memory, the saved file or both with the expected texts. Rows
 * belong to the list that holds them and are released with freeHubRows, while texts from loadList
 * and the converters are released with kovFree.
 */
#include "vxHubListSource.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScratchHome.h"
#include "TestFiles.h"
#include "hubComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "vxFolders.h"
#include "vxHttpFetch.h"

namespace {

using Rows = std::vector<std::string>;

// Rows as "|"-joined texts, for comparing whole lists at once.
Rows joined(kovLinkedList* rows) {
  Rows out;
  for (int i = 0; i < rows->length(); ++i)
    out.push_back(static_cast<kovDatum*>(rows->get(i))->join("|"));
  return out;
}

// Parses each text by itself so that a malformed one is reported by its own text. The caller owns
// the result and releases it with freeHubRows.
kovLinkedList* rowsOf(const Rows& texts) {
  auto* rows = new kovLinkedList;
  for (const std::string& text : texts) {
    kovLinkedList* parsed = parseRows(text.c_str(), "\r\n", "|", kHubRowFields);
    EXPECT_EQ(parsed->length(), 1) << text;
    rows->appendAll(parsed);
    // Deletes just the list object; its row lives on in rows, so freeHubRows would be wrong here.
    delete parsed;
  }
  return rows;
}

// Gives nine fields: hub("A", "a.example", "5") is "A|a.example|A hub|5|||||". The default rest
// has four bars and so stands for five empty fields.
std::string hub(const std::string& name, const std::string& address, const std::string& users,
                const std::string& rest = "||||") {
  return name + "|" + address + "|" + name + " hub|" + users + "|" + rest;
}

// A scratch data folder with the three sources, and no public list address
// unless a test sets one.
class HubListTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the sources are made, so an address from the developer's own environment cannot
    // reach them.
    publicURL_.emplace("VEXLIN_PUBLIC_HUB_LIST_URL", "");
    ASSERT_TRUE(home_.enter("vxHubListSource_test"));
    dir_ = home_.path();
    createHubListSources();
  }

  void TearDown() override {
    // The sources are released while the scratch folder is still in place.
    releaseHubListSources();
    home_.leave();
    publicURL_.reset();
  }

  static vxHubListSource* source(const char* name) {
    return static_cast<vxHubListSource*>(hubListSources->get(name));
  }

  // loadList and parseRows as the connect window does them.
  static kovLinkedList* load(vxHubListSource* from) {
    char* text = loadList(from);
    kovLinkedList* rows = parseRows(text, "\r\n", "|", kHubRowFields);
    // The rows are used after this, so they must not point into the text.
    kovFree(text);
    return rows;
  }

  std::string dir_;
  ScratchHome home_;
  std::optional<ScopedEnv> publicURL_;
};

TEST_F(HubListTest, SourcesLiveInTheHubListsFolder) {
  // The table also keeps its order: valueAt(0) to valueAt(2) must be Public, Recent and Favorite,
  // the same objects that the keys find.
  ASSERT_EQ(hubListSources->numItems(), 3);
  const struct {
    const char* key;
    int type;
    const char* file;
  } expected[] = {{"Public", 2, "kovPublicHubs.config"},
                  {"Recent", vxHubListSource::LOCAL, "RecentHubs.config"},
                  {"Favorite", vxHubListSource::LOCAL, "FavoritesHubs.config"}};
  for (int i = 0; i < 3; ++i) {
    auto* s = static_cast<vxHubListSource*>(hubListSources->valueAt(i));
    EXPECT_EQ(s, source(expected[i].key));
    EXPECT_EQ(s->type, expected[i].type);
    // The folder is joined without a separator, so hubListsDir has to end in one.
    EXPECT_EQ(std::string(listPath(s)), std::string(hubListsDir) + expected[i].file);
    EXPECT_EQ(s->url, nullptr) << "no address configured, and local lists have none";
  }
}

// The fixture is also a seed of the hub list's fuzz target.
TEST_F(HubListTest, DamagedFileKeepsItsWellFormedRows) {
  writeFile(listPath(source("Recent")), readFile(VEXLIN_FUZZ_CORPUS "/hubList_fuzz/damaged"));
  kovLinkedList* rows = load(source("Recent"));
  // Whole lists are compared, so an extra row or a changed order fails too. A user count of -4 is
  // kept as text: parsing does not judge the values in a row.
  EXPECT_EQ(joined(rows),
            (Rows{"Main|hub.example:411|Chat|120|||||", "Other|other.example|Files|7|||||",
                  "Nul|nul.exa_mple|x|1|||||", "Caf\xe9|caf.example|Fr\xe9|-4|e4|e5|e6|e7|e8"}));
  freeHubRows(rows);
}

TEST_F(HubListTest, MissingFilesGiveEmptyLists) {
  for (const char* name : {"Recent", "Favorite", "Public"}) {
    // Public has no cache either, but without an address there is nothing to fetch.
    EXPECT_FALSE(needsFetch(source(name))) << name;
    char* text = loadList(source(name));
    // A missing file gives an empty string and not null, and the caller frees it like any other
    // text.
    EXPECT_STREQ(text, "") << name;
    kovFree(text);
  }
  // Loading alone must not leave an empty file behind, which would later pass for a cached list.
  EXPECT_FALSE(kovFileExists(listPath(source("Public"))));
}

TEST_F(HubListTest, CachedPublicListIsReadWithoutFetching) {
  // An address that would refuse the connection: the cache must win.
  vxHubListSource remote(vxHubListSource::REMOTE, "http://127.0.0.1:1/PublicHubList.config",
                         "cached.config");
  // The address is set and the file is missing, which together call for a fetch; writing the file
  // is enough to turn the answer round.
  EXPECT_TRUE(needsFetch(&remote));
  writeFile(listPath(&remote), hub("A", "a.example", "5") + "\r\n");
  EXPECT_FALSE(needsFetch(&remote));
  kovLinkedList* rows = load(&remote);
  EXPECT_EQ(joined(rows), Rows{hub("A", "a.example", "5")});
  freeHubRows(rows);
}

TEST_F(HubListTest, SaveWritesRowsAndReadsBack) {
  // The second row fills its last five fields, to show that a save keeps all nine and not just the
  // first four.
  kovLinkedList* rows = rowsOf({hub("A", "a.example:411", "120"), hub("B", "b", "7", "1|2|3|4|5")});
  ASSERT_TRUE(saveSource(source("Favorite"), rows));
  std::string path = listPath(source("Favorite"));
  EXPECT_EQ(readFile(path),
            hub("A", "a.example:411", "120") + "\r\n" + hub("B", "b", "7", "1|2|3|4|5") + "\r\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Read and write for the owner and nothing for others, whatever the file's content.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file may remain next to the list after a successful save.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  kovLinkedList* back = load(source("Favorite"));
  EXPECT_EQ(joined(back), joined(rows));
  freeHubRows(back);

  // An empty list leaves an empty file, not the old rows.
  kovLinkedList none;
  ASSERT_TRUE(saveSource(source("Favorite"), &none));
  EXPECT_EQ(readFile(path), "");
  freeHubRows(rows);
}

// A name edited in place could hold a bar or a line break, which would
// split the row on the next read and lose the hub.
TEST_F(HubListTest, SaveKeepsRowsWhoseFieldsHoldSeparators) {
  kovLinkedList* rows = rowsOf({hub("A", "a.example", "1")});
  // Changes the row in memory directly, past the parser, which could not produce such a field.
  static_cast<kovDatum*>(rows->get(0))->setColumn(0, "My|hub\r\nnew");
  ASSERT_TRUE(saveSource(source("Favorite"), rows));
  kovLinkedList* back = load(source("Favorite"));
  // One underscore for each separator byte: the bar gives one, and the carriage return and line
  // feed give two. The other fields are untouched.
  EXPECT_EQ(joined(back), Rows{"My_hub__new|a.example|A hub|1|||||"});
  freeHubRows(back);
  freeHubRows(rows);
}

TEST_F(HubListTest, ConnectingPutsTheHubAtTheFrontOfTheRecentList) {
  const struct {
    const char* what;
    Rows shown;
    Rows recent;
    const char* address;
    Rows after;
  } cases[] = {
      {"typed address, no list has it",
       {hub("P", "p.example", "3")},
       {hub("R", "r.example", "1")},
       "new.example:4111",
       {"???|new.example:4111|new.example:4111||||||", hub("R", "r.example", "1")}},
      {"picked from the shown list: name to users copied, the rest empty",
       {hub("X", "x", "1"), hub("P", "p.example", "3", "a|b|c|d|e"), hub("Q", "p.example", "4")},
       {},
       "p.example",
       {"P|p.example|P hub|3|||||"}},
      {"the address must match byte for byte",
       {hub("P", "P.example", "3")},
       {},
       "p.example",
       {"???|p.example|p.example||||||"}},
      {"third entry of the recent list moves to the front",
       {},
       {hub("A", "a", "1"), hub("B", "b", "2"), hub("C", "c", "3"), hub("D", "d", "4")},
       "c",
       {"???|c|c||||||", hub("A", "a", "1"), hub("B", "b", "2"), hub("D", "d", "4")}},
  };
  for (const auto& c : cases) {
    kovLinkedList* shown = rowsOf(c.shown);
    kovLinkedList* recent = rowsOf(c.recent);
    // hubRowForAddress makes a new row, which the recent list then owns; that is why shown and
    // recent can each be freed below.
    addRecentHub(recent, hubRowForAddress(c.address, shown), source("Recent"));
    EXPECT_EQ(joined(recent), c.after) << c.what;
    // The file must match the list in memory, as addRecentHub saves whenever it is given a source.
    kovLinkedList* saved = load(source("Recent"));
    EXPECT_EQ(joined(saved), c.after) << c.what;
    freeHubRows(saved);
    freeHubRows(recent);
    freeHubRows(shown);
  }
}

TEST_F(HubListTest, RecentListKeepsTheTenNewestHubs) {
  Rows ten;
  for (int i = 0; i < 10; ++i)
    ten.push_back(hub("H" + std::to_string(i), "h" + std::to_string(i), "1"));
  kovLinkedList* recent = rowsOf(ten);
  // Without a shown list the lookup finds nothing, and without a source nothing is written.
  addRecentHub(recent, hubRowForAddress("new", nullptr), nullptr);
  Rows expected = {"???|new|new||||||"};
  // The new hub takes one of the ten places, so H0 to H8 stay and H9, the oldest, falls off the
  // end.
  expected.insert(expected.end(), ten.begin(), ten.begin() + 9);
  EXPECT_EQ(joined(recent), expected);

  // Reconnecting to the newest keeps ten.
  addRecentHub(recent, hubRowForAddress("new", recent), nullptr);
  // The row is copied from the recent list before its old entry is taken out, so the same ten come
  // back in the same order.
  EXPECT_EQ(joined(recent), expected);
  EXPECT_FALSE(kovFileExists(listPath(source("Recent")))) << "no source, no save";
  freeHubRows(recent);
}

TEST_F(HubListTest, FavouritesGoInFrontInSelectionOrderWithoutDuplicateCheck) {
  kovLinkedList* favorites = rowsOf({hub("F", "f", "9")});
  kovLinkedList* shown = rowsOf({hub("A", "a", "1", "1|2|3|4|5"), hub("B", "b", "2")});
  // Borrows rows that shown still owns, so this list is cleared and not passed to freeHubRows.
  kovLinkedList selected;
  selected.append(shown->get(1));
  selected.append(shown->get(0));
  // The selection goes in as a block: B then A selected gives B, A, F and not A, B, F.
  addFavoriteHubs(favorites, &selected, source("Favorite"));
  selected.clear();
  selected.append(shown->get(1));
  // Adding B a second time gives B, B, A, F, unlike the recent list, where an address that is
  // already there moves.
  addFavoriteHubs(favorites, &selected, source("Favorite"));
  Rows expected = {hub("B", "b", "2"), hub("B", "b", "2"), hub("A", "a", "1"), hub("F", "f", "9")};
  // A comes out without its "1|2|3|4|5": just name, address, description and users are copied.
  EXPECT_EQ(joined(favorites), expected);
  kovLinkedList* saved = load(source("Favorite"));
  EXPECT_EQ(joined(saved), expected);
  freeHubRows(saved);
  freeHubRows(shown);
  freeHubRows(favorites);
}

// A favourite's encoding lives in its last field; a file from before there
// was a choice has it empty, which reads as no choice (automatic), and so
// does a name that is no encoding. A choice of Windows-1252 is kept as one.
TEST_F(HubListTest, FavouritesKeepTheirEncodingAndOldFilesReadAsAutomatic) {
  // The four bars before koi8 put it in the ninth and last field.
  writeFile(listPath(source("Favorite")),
            hub("Old", "old", "1") + "\r\n" + hub("Odd", "odd", "2", "||||koi8") + "\r\n");
  kovLinkedList* rows = load(source("Favorite"));
  ASSERT_EQ(rows->length(), 2);
  EXPECT_EQ(hubRowEncoding(static_cast<kovDatum*>(rows->get(0))), vxTextEncoding::automatic);
  EXPECT_EQ(hubRowEncoding(static_cast<kovDatum*>(rows->get(1))), vxTextEncoding::automatic);

  // Changes the row in memory; the file follows with saveSource.
  setHubRowEncoding(static_cast<kovDatum*>(rows->get(0)), vxTextEncoding::utf8);
  setHubRowEncoding(static_cast<kovDatum*>(rows->get(1)), vxTextEncoding::windows1252);
  ASSERT_TRUE(saveSource(source("Favorite"), rows));
  // An encoding is stored by name, and windows-1252 is written out so that it differs from the
  // empty field of no choice.
  EXPECT_EQ(readFile(listPath(source("Favorite"))), hub("Old", "old", "1", "||||utf-8") + "\r\n" +
                                                        hub("Odd", "odd", "2", "||||windows-1252") +
                                                        "\r\n");
  kovLinkedList* back = load(source("Favorite"));
  EXPECT_EQ(hubRowEncoding(static_cast<kovDatum*>(back->get(0))), vxTextEncoding::utf8);
  EXPECT_EQ(hubRowEncoding(static_cast<kovDatum*>(back->get(1))), vxTextEncoding::windows1252);
  // Back to no choice is an empty field again, as old files have it.
  setHubRowEncoding(static_cast<kovDatum*>(back->get(0)), vxTextEncoding::automatic);
  // The whole row is compared, which shows that the field is emptied and the other eight are left
  // alone.
  EXPECT_EQ(std::string(static_cast<kovDatum*>(back->get(0))->join("|")), hub("Old", "old", "1"));
  freeHubRows(back);
  freeHubRows(rows);
}

TEST_F(HubListTest, RefreshDeletesOnlyThePublicCache) {
  // The content does not matter here; refreshing goes by whether the file exists.
  writeFile(listPath(source("Public")), "x");
  writeFile(listPath(source("Recent")), "y");
  EXPECT_TRUE(refreshPublic());
  EXPECT_FALSE(kovFileExists(listPath(source("Public"))));
  EXPECT_TRUE(kovFileExists(listPath(source("Recent"))));
  // The return value tells whether a cache was deleted, so a second call has nothing to report.
  EXPECT_FALSE(refreshPublic());
}

TEST_F(HubListTest, FetchedListBecomesTheCacheOnlyWhenABodyArrived) {
  vxHubListSource remote(vxHubListSource::REMOTE, "http://127.0.0.1:1/PublicHubList.config",
                         "fetched.config");
  std::string path = listPath(&remote);
  // Results are built by hand and passed in directly, so the address above is not contacted.
  vxHttpResult failed;
  failed.status = 500;
  failed.error = "The requested URL returned error: 500";
  // Succeeds but has no body, so the status alone is not enough to write a cache.
  vxHttpResult empty;
  empty.ok = true;
  empty.status = 200;
  for (const vxHttpResult* result : {&failed, &empty}) {
    char* text = acceptFetchedList(&remote, *result);
    EXPECT_STREQ(text, "");
    kovFree(text);
    EXPECT_FALSE(kovFileExists(path.c_str()));
  }

  vxHttpResult good;
  good.ok = true;
  good.status = 200;
  good.contentType = "text/plain; charset=utf-8";
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The 20 bytes count the accented letter as two.
  good.body = std::string("Caf\xc3\xa9|c\0d|x|1|||||\r\n", 20);
  char* text = acceptFetchedList(&remote, good);
  // The returned text is a C string, so the zero byte becomes an underscore; otherwise the row
  // would be cut off after "c".
  EXPECT_STREQ(text, "Caf\xe9|c_d|x|1|||||\r\n");
  kovFree(text);
  // The file keeps the zero byte as it came. It has 19 bytes, one fewer than the body, because c3
  // a9 became e9.
  EXPECT_EQ(readFile(path), std::string("Caf\xe9|c\0d|x|1|||||\r\n", 19));
}

TEST(Latin1FromDocument, DecodesUTF8AndKeepsLatin1) {
  // Characters up to U+00FF become one byte. Others become one question mark each, however long
  // they are: three bytes for the euro sign, four for the emoji. A sequence that is not valid
  // UTF-8, such as an overlong or cut one, leaves the bytes as they are, and so does a content
  // type that names ISO-8859-1.
  const struct {
    std::string bytes;
    const char* contentType;
    std::string text;
  } cases[] = {
      {"plain ascii", "", "plain ascii"},
      {"Caf\xc3\xa9 \xc3\xbf", "text/plain", "Caf\xe9 \xff"},
      {"price \xe2\x82\xac 5, \xf0\x9f\x98\x80!", "", "price ? 5, ?!"},
      {"Caf\xe9 (already Latin-1)", "text/plain", "Caf\xe9 (already Latin-1)"},
      {"Caf\xc3\xa9", "text/plain; charset=ISO-8859-1", "Caf\xc3\xa9"},
      {"overlong \xc0\xaf stays", "", "overlong \xc0\xaf stays"},
      {"cut \xc3", "", "cut \xc3"},
      {std::string("nul\0inside\xc3\xa9", 12), "", std::string("nul\0inside\xe9", 11)},
  };
  for (const auto& c : cases) {
    // Starts at a value that no document can have, so a length that was not filled in is not
    // mistaken for a result.
    int64_t length = -1;
    char* text = latin1FromDocument(c.bytes.data(), static_cast<int64_t>(c.bytes.size()),
                                    c.contentType, &length);
    // Built from the returned length, since the last case has a zero byte inside: 12 bytes go in
    // and 11 come out.
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), c.text) << c.bytes;
    // The terminator is extra and not counted in the length, so the text also works as a C string.
    EXPECT_EQ(text[length], 0);
    kovFree(text);
  }
}

TEST(PublicHubListURL, AppendsThePathToTheSetting) {
  const char* saved = getenv("VEXLIN_PUBLIC_HUB_LIST_URL");
  // Copied because setenv below may invalidate the pointer that getenv returned.
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    const char* setting;
    const char* url;
  } cases[] = {
      {"", nullptr},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/PublicHubList.config"},
      {"http://lists.example/hubs/", "http://lists.example/hubs/PublicHubList.config"},
      {"http://lists.example/PublicHubList.config", "http://lists.example/PublicHubList.config"},
      {" ,\n\t", nullptr},
      {"http://a.example/lists/hubs.xml.bz2,http://b.example:81\r\n http://c.example/v1.2/",
       "http://a.example/lists/hubs.xml.bz2 http://b.example:81/PublicHubList.config "
       "http://c.example/v1.2/PublicHubList.config"},
  };
  for (const auto& c : cases) {
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", c.setting, 1);
    char* url = publicHubListURL();
    // Handled apart because a setting without addresses gives a null pointer and not an empty
    // string.
    if (c.url == nullptr) {
      EXPECT_EQ(url, nullptr) << c.setting;
    } else {
      EXPECT_STREQ(url, c.url) << c.setting;
    }
    if (url != nullptr) kovFree(url);
  }
  // Unset and empty are different states of the variable, so each is put back as it was found.
  if (keep)
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", keep->c_str(), 1);
  else
    unsetenv("VEXLIN_PUBLIC_HUB_LIST_URL");
}

TEST(HubListSourceDeathTest, TypeMustMatchTheConstructor) {
  // The block runs in a child process, so the abort does not end the test run. A death test
  // matches its pattern against standard error, so standard output is pointed there to catch the
  // message on either stream.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        vxHubListSource(vxHubListSource::REMOTE, "x.config");
      },
      "Assertion failed: type == LOCAL");
  // The reverse case: the constructor with an address refuses LOCAL, just as the one without an
  // address accepts nothing else.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        vxHubListSource(vxHubListSource::LOCAL, "http://x", "x.config");
      },
      "Assertion failed: type != LOCAL");
}

// Sorting with the list sort, which is stable and ascending.
Rows sorted(const Rows& rows, hubComparitor* comparator) {
  // Builds a new list for every call, so the result depends on the comparator and the given order,
  // not on an earlier sort.
  kovLinkedList* list = rowsOf(rows);
  list->sort(comparator);
  Rows out;
  for (int i = 0; i < list->length(); ++i)
    out.push_back(static_cast<kovDatum*>(list->get(i))->column(0));
  freeHubRows(list);
  return out;
}

TEST(HubComparitor, SortsUsersNumericallyAndTextIgnoringCase) {
  // Empty text and "many" both count as 0, so they tie between -2 and 9. The value 9000000000 does
  // not fit in 32 bits and has to stay the largest.
  const Rows rows = {hub("ten", "a", "10"), hub("nine", "b", "9"),
                     hub("empty", "c", ""), hub("word", "d", "many"),
                     hub("neg", "e", "-2"), hub("big", "f", "9000000000")};
  hubComparitor byUsers(3, true);
  EXPECT_EQ(sorted(rows, &byUsers), (Rows{"neg", "empty", "word", "nine", "ten", "big"}));
  // Choosing the column that is already selected turns the direction round.
  byUsers.selectColumn(3);
  EXPECT_FALSE(byUsers.isAscending());
  // Ties keep their list order in this direction too: "empty" still comes before "word", so this
  // is not the ascending result read backwards.
  EXPECT_EQ(sorted(rows, &byUsers), (Rows{"big", "ten", "nine", "empty", "word", "neg"}));

  // The underscore lies between the upper-case and lower-case letters in ASCII, so its place
  // before "Alpha" shows that case is folded to lower. The byte e9 sorts after "z", which needs
  // bytes compared as unsigned.
  const Rows names = {hub("beta", "a", "1"),  hub("Alpha", "b", "1"), hub("alpha2", "c", "1"),
                      hub("ALPHA", "d", "1"), hub("_x", "e", "1"),    hub("\xe9t\xe9", "f", "1")};
  // Without arguments it sorts by the first column, ascending.
  hubComparitor byName;
  EXPECT_EQ(sorted(names, &byName), (Rows{"_x", "Alpha", "ALPHA", "alpha2", "beta", "\xe9t\xe9"}));
  byName.setOrder(0, false);
  // "Alpha" and "ALPHA" are equal to the comparator and stay in the order they were given.
  EXPECT_EQ(sorted(names, &byName), (Rows{"\xe9t\xe9", "beta", "alpha2", "Alpha", "ALPHA", "_x"}));
  // A newly chosen column starts ascending, even though the previous one was descending.
  byName.selectColumn(1);
  EXPECT_EQ(byName.column(), 1);
  EXPECT_TRUE(byName.isAscending());
}

}  // namespace
