/*
 * Takes the public hub list from an HTTP reply through decoding to its cache file, against servers
 * on this machine. The fixture enters a scratch data folder, sets the address through the
 * environment and makes the sources again for each address, so a source pointer is good until the
 * next such call. Fetches run on the fixture's loop and hand their text to a callback that must
 * free it, while loadList gets the same result by blocking. Once a cache file exists, later loads
 * read it until refreshPublic deletes it, so the tests count requests to tell cache from network.
 */
#include "vxHubListSource.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "HttpResponder.h"
#include "ScratchHome.h"
#include "TestFiles.h"
#include "hubComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxHubListFetch.h"
#include "vxPollRunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// An upper bound on waiting, not a delay: the loops end as soon as their condition holds. It stays
// well above the slowest reply a test waits for, 300 ms.
constexpr int kWaitMs = 10000;

// Served as UTF-8, as web servers commonly do; the cache holds Latin-1.
const std::string kPublishedList =
    "Big|big.example:411|Lots of chat|120|a|b|c|d|e\r\n"
    "Caf\xc3\xa9|cafe.example|Fran\xc3\xa7"
    "ais|9|||||\r\n"
    "broken row|x|y\r\n"
    "Small|small.example:4111|Files|10|||||\r\n";
// The published text byte for byte, except that each two-byte UTF-8 letter is one byte: c3 a9
// becomes e9 and c3 a7 becomes e7. The three-field row stays, because the cache holds the text and
// not the parsed rows. The literal is split before "ais" since a hex escape would otherwise take
// the "a" as another digit.
const std::string kCachedList =
    "Big|big.example:411|Lots of chat|120|a|b|c|d|e\r\n"
    "Caf\xe9|cafe.example|Fran\xe7"
    "ais|9|||||\r\n"
    "broken row|x|y\r\n"
    "Small|small.example:4111|Files|10|||||\r\n";

// The public list source pointed at a local server, in a scratch data folder.
class PublicListTest : public testing::Test {
 protected:
  // The address is saved here, before publicSourceAt can overwrite it.
  void SetUp() override {
    // Put back whatever the tests set the address to.
    publicURL_.emplace("VEXLIN_PUBLIC_HUB_LIST_URL", getenv("VEXLIN_PUBLIC_HUB_LIST_URL"));
    // A failure here skips the test body, so no test writes its lists outside the scratch folder.
    ASSERT_TRUE(home_.enter("vxHubListSource_itest"));
    dir_ = home_.path();
  }

  // Undoes the setup in reverse: the sources go while the scratch folder is still current, and the
  // environment comes back last.
  void TearDown() override {
    releaseHubListSources();
    home_.leave();
    publicURL_.reset();
  }

  // The sources as the launch sequence makes them, with the address set
  // through the environment.
  vxHubListSource* publicSourceAt(const std::string& base) {
    // Runs before any sources exist on a test's first call, so releasing nothing has to be fine.
    // Later calls drop the previous set, and with it the pointers handed out before.
    releaseHubListSources();
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", base.c_str(), 1);
    // Has to follow setenv, because the address is read while the sources are made.
    createHubListSources();
    return static_cast<vxHubListSource*>(hubListSources->get("Public"));
  }

  // Runs the loop until the fetch calls back (or the wait runs out) and
  // returns the text it delivered; ticks counts the rounds of a 10 ms timer
  // meanwhile, to show that the loop kept running.
  std::optional<std::string> fetchInBackground(vxHubListSource* source, int* ticks = nullptr) {
    // Stays unset until the callback runs, which keeps "no callback" apart from "called with an
    // empty list".
    std::optional<std::string> delivered;
    int rounds = 0;
    vxRunLoop::Id tick = loop_.addRepeatingTimer(10, [&] { ++rounds; });
    // The callback owns the text, so it copies it and frees the original with kovFree.
    auto* fetch = new vxHubListFetch(source, &loop_, [&](char* text) {
      delivered = text;
      kovFree(text);
    });
    // The callback runs inside processEvents on this thread, so the flag it sets needs no lock.
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!delivered && Clock::now() < deadline) loop_.processEvents(50);
    // Not an assertion that returns: after a timeout the fetch and the timer must still be
    // removed, as both hold references to locals of this function.
    EXPECT_TRUE(fetch->isDone());
    delete fetch;
    loop_.cancelTimer(tick);
    if (ticks != nullptr) *ticks = rounds;
    return delivered;
  }

  // Column 3 is the user count and false means descending. Rows with too few fields are dropped by
  // parseRows, so "broken row|x|y" gives no name.
  static std::vector<std::string> sortedByUsers(const std::string& text) {
    kovLinkedList* rows = parseRows(text.c_str(), "\r\n", "|", kHubRowFields);
    hubComparitor byUsers(3, false);
    rows->sort(&byUsers);
    std::vector<std::string> names;
    for (int i = 0; i < rows->length(); ++i)
      names.push_back(static_cast<kovDatum*>(rows->get(i))->column(0));
    // The names are already copied into strings, so the rows can go.
    freeHubRows(rows);
    return names;
  }

  std::string dir_;
  ScratchHome home_;
  // Optional so that SetUp can build it and TearDown can restore the variable at a chosen moment,
  // before the members are destroyed.
  std::optional<ScopedEnv> publicURL_;
  vxPollRunLoop loop_;
};

TEST_F(PublicListTest, BackgroundFetchCachesTheListAndLeavesTheLoopRunning) {
  // A reply is status, body, content type and a delay in milliseconds before it is sent.
  HttpResponder server({{200, kPublishedList, "text/plain; charset=utf-8", 300}});
  ASSERT_TRUE(server.listening());
  vxHubListSource* source = publicSourceAt(server.base());
  ASSERT_TRUE(needsFetch(source));

  int ticks = 0;
  std::optional<std::string> text = fetchInBackground(source, &ticks);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kCachedList);
  // In 300 ms a 10 ms timer could fire about 30 times; asking for 5 leaves room for a busy
  // machine.
  EXPECT_GE(ticks, 5) << "the loop stood still while the server took 300 ms";
  // Comparing the whole vector also proves that there was a single request.
  EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /PublicHubList.config HTTP/1.1"});
  EXPECT_EQ(readFile(listPath(source)), kCachedList);

  // Opening the list again reads the cache: the server has no second reply.
  ASSERT_FALSE(needsFetch(source));
  char* again = loadList(source);
  // 120, 10 and 9 users: in numeric order 10 comes before 9, where a text comparison would put 9
  // first of all.
  EXPECT_EQ(sortedByUsers(again), (std::vector<std::string>{"Big", "Small", "Caf\xe9"}));
  kovFree(again);
  // A cached list comes through the same callback, so callers need no separate path for it.
  std::optional<std::string> cached = fetchInBackground(source);
  EXPECT_EQ(cached, kCachedList);
  EXPECT_EQ(server.served(), 1);
}

TEST_F(PublicListTest, RefreshFetchesAFreshList) {
  const std::string second = "New|new.example|Fresh|3|||||\r\n";
  HttpResponder server({{200, kPublishedList, "text/plain", 0}, {200, second, "text/plain", 0}});
  ASSERT_TRUE(server.listening());
  // The trailing slash must not end up doubled in the address that is asked for.
  vxHubListSource* source = publicSourceAt(server.base() + "/");
  // Uses up the first reply and writes the cache, which gives refreshPublic something to delete.
  char* first = loadList(source);
  kovFree(first);
  ASSERT_TRUE(refreshPublic());
  EXPECT_TRUE(needsFetch(source));
  EXPECT_EQ(fetchInBackground(source), second);
  EXPECT_EQ(readFile(listPath(source)), second);
  EXPECT_EQ(server.served(), 2);
}

TEST_F(PublicListTest, BlockingLoadFetchesAndCaches) {
  HttpResponder server({{200, kPublishedList, "text/plain; charset=utf-8", 0}});
  ASSERT_TRUE(server.listening());
  vxHubListSource* source = publicSourceAt(server.base());
  // No loop runs here, so the server has to answer independently of loop_.
  char* text = loadList(source);
  EXPECT_EQ(std::string(text), kCachedList);
  kovFree(text);
  EXPECT_EQ(readFile(listPath(source)), kCachedList);
}

TEST_F(PublicListTest, FailedFetchWritesNoCache) {
  // The 500 reply carries a well-formed row on purpose: the status must decide, not whether the
  // body can be parsed.
  const struct {
    const char* what;
    HttpResponder::Reply reply;
  } cases[] = {
      {"server error", {500, "Main|hub|oops|1|||||\r\n", "text/plain", 0}},
      {"not found", {404, "<html>gone</html>", "text/html", 0}},
      {"empty body", {200, "", "text/plain", 0}},
  };
  for (const auto& c : cases) {
    HttpResponder server({c.reply});
    ASSERT_TRUE(server.listening());
    vxHubListSource* source = publicSourceAt(server.base());
    // The callback must still come, with empty text; an unset optional would not compare equal to
    // an empty string.
    EXPECT_EQ(fetchInBackground(source), std::string()) << c.what;
    EXPECT_EQ(server.served(), 1) << c.what;
    EXPECT_FALSE(kovFileExists(listPath(source))) << c.what;
    EXPECT_TRUE(needsFetch(source)) << c.what << ": the next opening must try again";
  }

  // Nothing listens on this port, so the connection itself fails and there is no HTTP status at
  // all.
  vxHubListSource* refused =
      publicSourceAt("http://127.0.0.1:" + std::to_string(HttpResponder::unusedPort()));
  EXPECT_EQ(fetchInBackground(refused), std::string());
  EXPECT_FALSE(kovFileExists(listPath(refused)));
  // The blocking path must fail in the same way: an empty string that the caller still frees, and
  // no file.
  char* blocking = loadList(refused);
  EXPECT_STREQ(blocking, "");
  kovFree(blocking);
  EXPECT_FALSE(kovFileExists(listPath(refused)));
}

TEST_F(PublicListTest, XmlListsPlainAndCompressedBecomeRowsInTheCache) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Hublist><Hubs>"
      "<Hub Name=\"Caf\xc3\xa9\" Address=\"cafe.example\" Description=\"Chat\" Users=\"9\" "
      "Shared=\"77\"/></Hubs></Hublist>";
  // Users and Shared fill the fourth and fifth columns, and the four remaining columns stay empty
  // to make nine.
  const std::string rows = "Caf\xe9|cafe.example|Chat|9|77||||\r\n";
  std::vector<char> packed(xml.size() + 1024);
  // Goes in as the room available and comes back as the compressed size, which the second body
  // below relies on.
  unsigned packedLength = static_cast<unsigned>(packed.size());
  // The cast is there because the C function takes a non-const source, which it does not modify.
  // The last three arguments are the largest block size, no messages and the default work factor.
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, const_cast<char*>(xml.data()),
                                     static_cast<unsigned>(xml.size()), 9, 0, 0),
            BZ_OK);
  // Both bodies have the same content type and address, so the format has to be recognised from
  // the bytes.
  for (const std::string& body : {xml, std::string(packed.data(), packedLength)}) {
    HttpResponder server({{200, body, "application/octet-stream", 0}});
    ASSERT_TRUE(server.listening());
    vxHubListSource* source = publicSourceAt(server.base());
    EXPECT_EQ(fetchInBackground(source), rows);
    EXPECT_EQ(readFile(listPath(source)), rows);
    // Without this the second pass would read the rows cached by the first and not ask its server.
    ASSERT_TRUE(refreshPublic());
  }

  // A document type declaration gets the whole list refused, although the rest is well formed.
  HttpResponder hostile({{200, "<!DOCTYPE a [<!ENTITY e \"x\">]><Hublist/>", "text/xml", 0}});
  ASSERT_TRUE(hostile.listening());
  vxHubListSource* source = publicSourceAt(hostile.base());
  EXPECT_EQ(fetchInBackground(source), std::string());
  EXPECT_FALSE(kovFileExists(listPath(source)));
}

TEST_F(PublicListTest, SeveralAddressesAreTriedInTurnUntilOneAnswers) {
  // Two replies each, because the blocking load after the refresh walks through all the addresses
  // again.
  HttpResponder missing({{404, "gone", "text/html", 0}, {404, "gone", "text/html", 0}});
  HttpResponder good({{200, kPublishedList, "text/plain; charset=utf-8", 0},
                      {200, kPublishedList, "text/plain; charset=utf-8", 0}});
  ASSERT_TRUE(missing.listening() && good.listening());
  std::string refused = "http://127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  vxHubListSource* source =
      publicSourceAt(refused + ",\n" + missing.base() + "/list.xml.bz2 \t" + good.base() + "/");
  // Any mix of commas and white space separates addresses, and single spaces join them again. The
  // default file name is added to the first and third; the second already names a file and is
  // kept.
  EXPECT_EQ(std::string(source->url), refused + "/PublicHubList.config " + missing.base() +
                                          "/list.xml.bz2 " + good.base() + "/PublicHubList.config");
  EXPECT_EQ(fetchInBackground(source), kCachedList);
  // The two failures on the way do not count as a reason once a later address has delivered hubs.
  EXPECT_EQ(whyEmpty(source), nullptr);
  EXPECT_EQ(missing.requestLines(), std::vector<std::string>{"GET /list.xml.bz2 HTTP/1.1"});
  EXPECT_EQ(good.served(), 1);
  EXPECT_EQ(good.requestLines(), std::vector<std::string>{"GET /PublicHubList.config HTTP/1.1"});
  ASSERT_TRUE(refreshPublic());
  char* blocking = loadList(source);
  EXPECT_EQ(std::string(blocking), kCachedList);
  kovFree(blocking);
}

TEST_F(PublicListTest, AnEmptyListSaysWhy) {
  // Separators alone amount to no address, and the fetch still has to call back.
  vxHubListSource* none = publicSourceAt(" , ");
  EXPECT_EQ(none->url, nullptr);
  EXPECT_EQ(fetchInBackground(none), std::string());
  EXPECT_STREQ(whyEmpty(none), "no address is set");

  // The first reply leaves no cache, so the next fetch reaches the second one. An XML list without
  // hubs is a readable document, and that one is cached.
  HttpResponder empty({{200, "", "text/plain", 0}, {200, "<Hublist><Hubs/></Hublist>", "", 0}});
  ASSERT_TRUE(empty.listening());
  vxHubListSource* source = publicSourceAt(empty.base());
  EXPECT_EQ(fetchInBackground(source), std::string());
  EXPECT_STREQ(whyEmpty(source), "the server gave an empty list");
  EXPECT_EQ(fetchInBackground(source), std::string());
  EXPECT_STREQ(whyEmpty(source), "the server gave an empty list") << "an XML list without hubs";
  ASSERT_TRUE(refreshPublic()) << "an empty list is cached like any other";

  // The Hub element is still open when Hublist closes, so the parser's own message ends up in the
  // reason.
  HttpResponder hostile({{200, "<Hublist><Hub Address=\"x\"></Hublist>", "", 0}});
  ASSERT_TRUE(hostile.listening());
  source = publicSourceAt(hostile.base());
  EXPECT_EQ(fetchInBackground(source), std::string());
  EXPECT_STREQ(whyEmpty(source), "the list could not be read: mismatched tag");

  HttpResponder failing({{500, "oops", "text/plain", 0}});
  ASSERT_TRUE(failing.listening());
  std::string refused = "http://127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  source = publicSourceAt(failing.base() + " " + refused);
  EXPECT_EQ(fetchInBackground(source), std::string());
  std::string why = whyEmpty(source);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(why.rfind("every address failed: " + failing.base() + "/PublicHubList.config: ", 0), 0u)
      << why;
  // Each failed address gets its own "address: reason" part, in the order tried and joined by ";
  // ". The wording of the reasons is left open.
  EXPECT_NE(why.find("; " + refused + "/PublicHubList.config: "), std::string::npos) << why;
}

TEST_F(PublicListTest, TheSettingComesBeforeTheBuildsAddress) {
  HttpResponder fromSetting({{200, kPublishedList, "text/plain; charset=utf-8", 0}});
  ASSERT_TRUE(fromSetting.listening());
  // Ends in a file name, so it must come back unchanged when the setting is emptied below.
  vxHubListSource* source = publicSourceAt("http://127.0.0.1:1/fromTheEnvironment.config");
  vxPrefs = new kovPreferences((dir_ + "/VXSettings.config").c_str(), nullptr);
  vxPrefs->setString(vxSettings::netPublicHubListsSetting, (fromSetting.base() + "/a.xml").c_str());
  // The 18 bytes are 16 for the nine fields and their bars plus 2 for the line end.
  ASSERT_TRUE(writeWholeFile(listPath(source), "old|cache|||||||\r\n", 18));
  EXPECT_TRUE(followPublicHubListSetting());
  EXPECT_FALSE(followPublicHubListSetting()) << "unchanged";
  // The address changes inside the existing source object, so pointers to it stay good, unlike
  // after publicSourceAt.
  EXPECT_EQ(std::string(source->url), fromSetting.base() + "/a.xml");
  EXPECT_TRUE(needsFetch(source)) << "the old addresses' cache is dropped";
  EXPECT_EQ(fetchInBackground(source), kCachedList);
  // An empty setting counts as no setting, which brings the environment's address back.
  vxPrefs->setString(vxSettings::netPublicHubListsSetting, "");
  EXPECT_TRUE(followPublicHubListSetting());
  EXPECT_STREQ(source->url, "http://127.0.0.1:1/fromTheEnvironment.config");
  delete vxPrefs;
  // The global would otherwise point at deleted preferences when the next test runs.
  vxPrefs = nullptr;
}

TEST_F(PublicListTest, DeletedFetchNeitherCallsBackNorCaches) {
  // The long delay keeps the reply outstanding while the fetch is deleted.
  HttpResponder server({{200, kPublishedList, "text/plain", 5000}});
  ASSERT_TRUE(server.listening());
  vxHubListSource* source = publicSourceAt(server.base());
  bool called = false;
  auto* fetch = new vxHubListFetch(source, &loop_, [&](char* text) {
    called = true;
    kovFree(text);
  });
  EXPECT_TRUE(fetch->isFetching());
  // Waits until the server has the request, so that the deletion hits a transfer under way and not
  // one that has yet to start.
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (server.requestLines().empty() && Clock::now() < deadline) loop_.processEvents(20);
  ASSERT_EQ(server.requestLines().size(), 1u);
  delete fetch;
  // Gives anything left behind in the loop a chance to run before the checks.
  for (int i = 0; i < 5; ++i) loop_.processEvents(10);
  EXPECT_FALSE(called);
  EXPECT_FALSE(kovFileExists(listPath(source)));
  // A watch left on the closed connection would still show up here.
  EXPECT_EQ(loop_.watchCount(), 0);
}

TEST_F(PublicListTest, LocalListsArriveOnTheNextRound) {
  vxHubListSource* source = publicSourceAt("");
  auto* recent = static_cast<vxHubListSource*>(hubListSources->get("Recent"));
  ASSERT_TRUE(writeWholeFile(listPath(recent), kCachedList.data(), kCachedList.size()));
  bool called = false;
  // Declared after called, so it is destroyed first and its callback cannot outlive the flag it
  // refers to.
  vxHubListFetch fetch(recent, &loop_, [&](char* text) {
    called = true;
    EXPECT_EQ(std::string(text), kCachedList);
    kovFree(text);
  });
  EXPECT_FALSE(called) << "never inside the constructor";
  // A local list involves no transfer, so this is false even though the text has yet to arrive.
  EXPECT_FALSE(fetch.isFetching());
  for (int i = 0; i < 5 && !called; ++i) loop_.processEvents(10);
  EXPECT_TRUE(called);
  EXPECT_EQ(source->url, nullptr);
}

}  // namespace
