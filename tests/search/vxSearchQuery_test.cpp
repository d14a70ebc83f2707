// The search query: its words, the "$Search" fields both ways, the kinds,
// matching of shared entries and of received results, the share search and
// the answers to passive searchers.
#include "vxSearchQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TextList.h"
#include "kovAlloc.h"
#include "kovLinkedList.h"
#include "vxReplyLimiter.h"
#include "vxMessage.h"
#include "vxSearchResult.h"
#include "vxShareIndex.h"

namespace {

// Collects the words through getWordCount() and getWord(), so empty words stay in the list as
// empty strings. The expected lists below need that: "two  words" holds two separators and must
// come back as "two", "", "words".
std::vector<std::string> wordsOf(const vxSearchQuery& query) {
  std::vector<std::string> words;
  for (int i = 0; i < query.getWordCount(); i++) words.push_back(query.getWord(i));
  return words;
}

// Adds the entries in the order given, which matters because the share is searched from the last
// entry back. finish() comes after the last addEntry() and before the index is installed. The
// index is not deleted here; installShareIndex() takes the pointer, and the fixture's TearDown()
// releases the tables.
void installEntries(const std::vector<std::string>& entries) {
  vxShareIndex* index = new vxShareIndex();
  for (const std::string& entry : entries) index->addEntry(entry.c_str());
  index->finish();
  vxSearchQuery::installShareIndex(index);
}

// The installed share index is reached through static functions of vxSearchQuery, so it outlives a
// test body. Releasing it after each test keeps one test's entries out of the next, and lets the
// share search test begin with no index at all.
class SearchQueryTest : public testing::Test {
 protected:
  void TearDown() override { vxSearchQuery::releaseTables(); }
};

// Both a space and a "$" separate words, and the pattern holds "$" for either. A separator at the
// end opens one more, empty word: "a$B " becomes "a$b$" and gives "a", "b", "". Empty text still
// counts as one empty word, not as none.
TEST_F(SearchQueryTest, SplitsTheTextIntoLowerCaseWords) {
  struct Case {
    const char* text;
    const char* pattern;
    std::vector<std::string> words;
  } cases[] = {
      {"Blue Moon", "blue$moon", {"blue", "moon"}},
      {"two  words", "two$$words", {"two", "", "words"}},
      {"", "", {""}},
      {"a$B ", "a$b$", {"a", "b", ""}},
      // Only A to Z change case; other Latin-1 letters stay.
      {"\xC9T\xE9", "\xC9t\xE9", {"\xC9t\xE9"}},
  };
  for (const Case& c : cases) {
    vxSearchQuery query(c.text);
    EXPECT_STREQ(query.getPattern(), c.pattern) << c.text;
    EXPECT_EQ(wordsOf(query), c.words) << c.text;
    // A query made from plain text starts with kind 1 and no size limit, whatever the text is. The
    // matching tests below rely on these defaults and change them with the setters.
    EXPECT_EQ(query.getType(), 1);
    EXPECT_FALSE(query.isSizeRestricted());
  }
}

// Only an exact "T" sets a flag: "t", "T " and "True" all read as false. A size that is no plain
// decimal number, such as "12k", "-5" or an empty field, reads as 0. A kind that is 0, missing or
// unusable falls back to 1. Leading zeros do no harm, so twenty-one zeros and a 3 give kind 3,
// while 18446744073709551619, which is 2^64 + 3, must give 1 and not wrap round to 3.
TEST_F(SearchQueryTest, ReadsTheFieldsOfAReceivedSearch) {
  struct Case {
    const char* wire;
    bool restricted;
    bool maximum;
    int64_t size;
    int type;
    std::vector<std::string> words;
  } cases[] = {
      {"$Search Hub:al F?F?0?1?two  words|", false, false, 0, 1, {"two", "", "words"}},
      {"$Search 10.0.0.2:1412 T?T?1048576?2?blue$moon|", true, true, 1048576, 2, {"blue", "moon"}},
      {"$Search Hub:al T?F?5?8?x|", true, false, 5, 8, {"x"}},
      {"$Search Hub:al t?F?5?9?x|", false, false, 5, 1, {"x"}},
      {"$Search Hub:al T ?True?12k?0?x|", false, false, 0, 1, {"x"}},
      {"$Search Hub:al F?F??x?x|", false, false, 0, 1, {"x"}},
      {"$Search Hub:al F?F?-5??x|", false, false, 0, 1, {"x"}},
      {"$Search Hub:al F?F?0?0000000000000000000003?x|", false, false, 0, 3, {"x"}},
      {"$Search Hub:al F?F?0?18446744073709551619?x|", false, false, 0, 1, {"x"}},
      {"$Search Hub:al F?F?0?0007?x|", false, false, 0, 7, {"x"}},
  };
  for (const Case& c : cases) {
    vxMessage message(c.wire);
    // An ASSERT, so that a line the message class does not take for a search ends the test before
    // a query is built from it.
    ASSERT_EQ(message.getType(), vxMessage::Search) << c.wire;
    vxSearchQuery query(&message);
    EXPECT_EQ(query.isSizeRestricted(), c.restricted) << c.wire;
    EXPECT_EQ(query.isSizeMaximum(), c.maximum) << c.wire;
    EXPECT_EQ(query.getSize(), c.size) << c.wire;
    EXPECT_EQ(query.getType(), c.type) << c.wire;
    EXPECT_EQ(wordsOf(query), c.words) << c.wire;
  }
}

TEST_F(SearchQueryTest, WritesASearchThatReadsBackTheSame) {
  vxSearchQuery query("Blue Moon");
  query.setSizeRestricted(true);
  query.setSize(1048576);
  query.setType(2);
  // The caller owns the returned message, hence the deletes below.
  vxMessage* message = query.toSearchMessage("10.0.0.2:1412");
  EXPECT_STREQ(message->toString(), "$Search 10.0.0.2:1412 T?F?1048576?2?blue$moon|");
  // The second query is built from the written text, not from the first query's message object, so
  // the check covers what another client would read from the wire.
  vxMessage parsed(message->toString());
  vxSearchQuery back(&parsed);
  EXPECT_TRUE(back.isSizeRestricted());
  EXPECT_FALSE(back.isSizeMaximum());
  EXPECT_EQ(back.getSize(), 1048576);
  EXPECT_EQ(back.getType(), 2);
  EXPECT_STREQ(back.getPattern(), "blue$moon");
  delete message;

  vxSearchQuery passive("x");
  passive.setSizeIsMaximum(true);
  // Writing does not check the size: -3 goes out as "-3", although a received negative size is
  // read as 0. The two flags are also written independently, so a query can say "F?T", a maximum
  // that is not in force.
  passive.setSize(-3);
  message = passive.toSearchMessage("Hub:al");
  EXPECT_STREQ(message->toString(), "$Search Hub:al F?T?-3?1?x|");
  delete message;
}

TEST_F(SearchQueryTest, NamesTheKindOfAnExtension) {
  struct Case {
    const char* extension;
    const char* name;
  } cases[] = {
      {"JPG", "Picture"},     {"mp3", "Audio"}, {"Gz", "Compressed"}, {"text", "Document"},
      {"sh", "Application"},  {"MOV", "Video"}, {"ogg", "???"},       {"", "???"},
      {"jpgabcdefgh", "???"},  // eleven letters, cut to nine
  };
  // Letter case does not count in an extension. The long one begins with "jpg" and still gets no
  // kind, so a known extension at the start of a longer one is not enough.
  for (const Case& c : cases)
    EXPECT_STREQ(vxSearchQuery::kindNameForExtension(c.extension), c.name) << c.extension;
  EXPECT_STREQ(vxSearchQuery::kindName(8), "Folder");
  EXPECT_STREQ(vxSearchQuery::kindName(1), "???");
}

// The size is what follows the last bar, so "Music\x|y.mp3|5" keeps its first bar in the path and
// has size 5. An entry without a bar is a folder, with kind 8 and size 0. A bar with an unreadable
// size still makes a file: "Music\odd|12k" has kind 1 and size 0. The kind comes from the text
// after the last dot, so "a.b.tiff" is judged by "tiff".
TEST_F(SearchQueryTest, MakesASharedEntryFromItsText) {
  struct Case {
    const char* entry;
    const char* path;
    int kind;
    int64_t size;
  } cases[] = {
      {"Music\\Song.MP3|4096", "Music\\Song.MP3", 2, 4096},
      {"Music\\README|10", "Music\\README", 1, 10},
      {"Music\\track.ogg|7", "Music\\track.ogg", 1, 7},
      {"Music\\a.b.tiff|1", "Music\\a.b.tiff", 6, 1},
      {"Music\\Live", "Music\\Live", 8, 0},
      {"Music\\odd|12k", "Music\\odd", 1, 0},
      {"Music\\x|y.mp3|5", "Music\\x|y.mp3", 2, 5},
  };
  for (const Case& c : cases) {
    vxSearchQuery::SharedFile file(c.entry);
    EXPECT_STREQ(file.getEntry(), c.entry);
    EXPECT_STREQ(file.getPath(), c.path) << c.entry;
    EXPECT_EQ(file.getKind(), c.kind) << c.entry;
    EXPECT_EQ(file.getSize(), c.size) << c.entry;
  }
  // The lower-case path is kept beside the original one: getPath() above still returns "Song.MP3"
  // with its capitals, the form that goes into replies.
  vxSearchQuery::SharedFile song("Music\\Song.MP3|1");
  EXPECT_STREQ(song.getLowerPath(), "music\\song.mp3");
}

// Kind 1 accepts every kind, folders included; another kind must be equal to the entry's own. The
// maximum flag only chooses the direction of a limit that is in force: with the restriction off, a
// file of 100 bytes passes a maximum of 99. A folder is compared as size 0, so a minimum of 1
// shuts it out and a minimum of 0 does not.
TEST_F(SearchQueryTest, MatchesSharedEntriesByKindSizeAndWords) {
  struct Case {
    const char* entry;
    const char* text;
    int type;
    bool restricted;
    bool maximum;
    int64_t limit;
    bool match;
  } cases[] = {
      {"Music\\Song.MP3|100", "song", 2, false, false, 0, true},
      {"Music\\Song.MP3|100", "song", 1, false, false, 0, true},
      {"Music\\Song.MP3|100", "song", 4, false, false, 0, false},
      {"Music\\track.ogg|100", "track", 2, false, false, 0, false},
      {"Music\\track.ogg|100", "track", 1, false, false, 0, true},
      // Limits include the limit itself.
      {"Music\\a.mp3|100", "a", 1, true, false, 100, true},
      {"Music\\a.mp3|100", "a", 1, true, true, 100, true},
      {"Music\\a.mp3|100", "a", 1, true, false, 101, false},
      {"Music\\a.mp3|100", "a", 1, true, true, 99, false},
      {"Music\\a.mp3|100", "a", 1, false, true, 99, true},
      // A folder has kind 8 and size 0.
      {"Music\\Live", "live", 8, false, false, 0, true},
      {"Music\\Live", "live", 1, false, false, 0, true},
      {"Music\\Live", "live", 2, false, false, 0, false},
      {"Music\\Live", "live", 1, true, false, 1, false},
      {"Music\\Live", "live", 1, true, false, 0, true},
      {"Music\\Live", "live", 1, true, true, 0, true},
      // Every word, in any order, anywhere in the path; empty words pass.
      {"Music\\two\\many words.txt|1", "two  words", 1, false, false, 0, true},
      {"Music\\two\\many words.txt|1", "words music", 1, false, false, 0, true},
      {"Music\\two\\many words.txt|1", "two three", 1, false, false, 0, false},
      {"Music\\two\\many words.txt|1", "", 1, false, false, 0, true},
      // The size is not part of a shared entry's matched text.
      {"Music\\a.mp3|10240", "1024", 1, false, false, 0, false},
  };
  for (const Case& c : cases) {
    vxSearchQuery query(c.text);
    query.setType(c.type);
    query.setSizeRestricted(c.restricted);
    query.setSizeIsMaximum(c.maximum);
    query.setSize(c.limit);
    vxSearchQuery::SharedFile file(c.entry);
    EXPECT_EQ(query.matches(&file), c.match) << c.entry << " / " << c.text << " type " << c.type;
  }
}

// Unlike a shared entry, a received result has its size in the matched text, so "1024" finds a
// file of 10240 bytes. An empty size marks a folder, which is why "Music\v1.0\notes" is no
// document, dot or not. A folder also fails a maximum of 5 here, while a shared folder passes a
// maximum of 0 in the test above.
TEST_F(SearchQueryTest, MatchesReceivedResults) {
  struct Case {
    const char* path;
    const char* size;
    const char* text;
    int type;
    bool restricted;
    bool maximum;
    int64_t limit;
    bool match;
  } cases[] = {
      {"Music\\a.mp3", "10240", "1024", 1, false, false, 0, true},
      {"Music\\a.mp3", "10240", "a", 2, false, false, 0, true},
      {"Music\\a.MP3", "10240", "a", 2, false, false, 0, true},
      {"Music\\a.mp3", "10240", "a", 4, false, false, 0, false},
      {"Music\\Live", "", "live", 8, false, false, 0, true},
      {"Music\\Live", "", "live", 4, false, false, 0, false},
      {"Music\\Live", "", "live", 1, false, false, 0, true},
      {"Music\\Live", "", "live", 1, true, true, 5, false},
      {"Music\\a.mp3", "10", "a", 8, false, false, 0, false},
      {"Music\\v1.0\\notes", "", "notes", 4, false, false, 0, false},
      {"Music\\a.mp3", "100", "a", 1, true, false, 100, true},
      {"Music\\a.mp3", "100", "a", 1, true, true, 100, true},
      {"Music\\a.mp3", "100", "a", 1, true, false, 101, false},
      {"Music\\a.mp3", "100", "a", 1, true, true, 99, false},
      {"Music\\a.mp3", "1x", "a", 1, true, true, 99, false},
      // 2^64 + 99 would wrap to 99 and pass the limit.
      {"Music\\a.mp3", "18446744073709551715", "a", 1, true, true, 99, false},
      {"Music\\Blue MOON.mp3", "1", "moon blue", 1, false, false, 0, true},
      {"Music\\Blue MOON.mp3", "1", "moon sun", 1, false, false, 0, false},
  };
  for (const Case& c : cases) {
    // The order is that of the "$SR" fields: nick, path, size, slots, hub. Only path and size
    // change from row to row.
    const char* argv[5] = {"al", c.path, c.size, "1/4", "Hub (10.0.0.1:411)"};
    vxMessage message(vxMessage::SearchResult, 5, argv);
    vxSearchQuery query(c.text);
    query.setType(c.type);
    query.setSizeRestricted(c.restricted);
    query.setSizeIsMaximum(c.maximum);
    query.setSize(c.limit);
    // A size that is no number never reaches a query: the result is not read.
    vxSearchResult result;
    // The "&&" keeps matches() from seeing a result that parse() did not fill. An expected false
    // can therefore come from either step: the rows with "1x" and 2^64 + 99 end in parse(), the
    // others in the query.
    bool matched = vxSearchResult::parse(&message, &result) && query.matches(result);
    EXPECT_EQ(matched, c.match) << c.path << "|" << c.size << " / " << c.text;
  }
}

// The same query object is used before and after the index is installed and again with another
// kind, so each search has to look at the index and the query's fields as they are at that moment.
TEST_F(SearchQueryTest, SearchesTheShareFromTheNewestEntryAndKeepsFive) {
  vxSearchQuery query("song");
  EXPECT_TRUE(takeTexts(vxSearchQuery::searchShare(&query)).empty()) << "no index yet";

  // Entries are added in walk order; the last one added is searched first.
  std::vector<std::string> entries = {"Music"};
  // Twelve matches are more than the limit of five, and "other.txt" goes in after them. The search
  // meets that entry first and passes over it, so an entry that does not match uses up none of the
  // five places.
  for (int i = 1; i <= 12; i++) entries.push_back("Music\\song" + std::to_string(i) + ".mp3|1");
  entries.push_back("Music\\other.txt|2");
  installEntries(entries);
  // The 12th, 11th, ... are found first; the list holds the last match first.
  EXPECT_EQ(
      takeTexts(vxSearchQuery::searchShare(&query)),
      (std::vector<std::string>{"Music\\song8.mp3|1", "Music\\song9.mp3|1", "Music\\song10.mp3|1",
                                "Music\\song11.mp3|1", "Music\\song12.mp3|1"}));
  // The songs are mp3 files, kind 2, so asking for kind 4 leaves nothing although the word still
  // matches.
  query.setType(4);
  EXPECT_TRUE(takeTexts(vxSearchQuery::searchShare(&query)).empty());
  // Every path here contains "music", so the word alone rules out nothing and the kind decides:
  // kind 4 leaves the text file, and kind 8 below leaves the folder entry itself.
  vxSearchQuery other("music");
  other.setType(4);
  EXPECT_EQ(takeTexts(vxSearchQuery::searchShare(&other)),
            (std::vector<std::string>{"Music\\other.txt|2"}));
  vxSearchQuery folders("MUSIC");
  folders.setType(8);
  EXPECT_EQ(takeTexts(vxSearchQuery::searchShare(&folders)), (std::vector<std::string>{"Music"}));
}

// Stands in for the hub connection. It copies the text of each reply at once and does not keep the
// message pointer, so the recorded list does not depend on how long a message lives.
class RecordingSink : public vxSearchQuery::HubReplySink {
 public:
  void sendSearchReply(vxMessage* reply) override { sent.push_back(reply->toString()); }
  std::vector<std::string> sent;
};

// The passive side is the searcher; we are active here, with passiveMode false. The braces give
// unset members their default values, and a test that wants a limiter sets it itself. The free
// slots appear as the 3 in "3/4" in the expected replies.
vxSearchQuery::AnswerContext passiveContext() {
  vxSearchQuery::AnswerContext context{};
  context.ownSearchAddress = "Hub:me";
  context.passiveMode = false;
  context.ownNick = "me";
  context.hubName = "Home";
  context.hubHost = "10.0.0.1";
  context.hubPort = 411;
  context.freeSlots = 3;
  return context;
}

TEST_F(SearchQueryTest, AnswersAPassiveSearcherThroughTheHub) {
  installEntries({"Music", "Music\\Live", "Music\\Live\\a.mp3|4096"});
  RecordingSink hub;
  vxMessage search("$Search Hub:al F?F?0?1?live|");
  // The return value counts results, not searches: "live" is in the folder's path and in the
  // file's, but not in "Music". The folder's reply has no size field, just a space before the
  // slots. The searcher's nick, taken from "Hub:al", ends each reply. The expected strings are
  // split after "\x05" because a following "4" or "a" would be read as part of the hex escape.
  EXPECT_EQ(vxSearchQuery::answerSearch(&search, passiveContext(), &hub), 2);
  // The total is vxMaxUploads' default, 4, when no settings are loaded.
  // The last match goes first: the newest entry was found first.
  EXPECT_EQ(hub.sent, (std::vector<std::string>{
                          "$SR me Music\\Live 3/4\x05Home (10.0.0.1:411)\x05"
                          "al|",
                          "$SR me Music\\Live\\a.mp3\x05"
                          "4096 3/4\x05Home (10.0.0.1:411)\x05"
                          "al|",
                      }));
}

// The share holds a match for "song", so those rows get no answer because of their address, the
// passive mode or the size field, not for want of a file. A bad size field stops the answer even
// with the restriction off: the empty one in the last row would be read as 0 by the query itself,
// yet answerSearch() sends nothing.
TEST_F(SearchQueryTest, LeavesSearchesThatNeedNoAnswerUnanswered) {
  installEntries({"Music", "Music\\song.mp3|1"});
  struct Case {
    const char* wire;
    bool passive;
  } cases[] = {
      {"$Search Hub:me F?F?0?1?song|", false},           // our own, echoed
      {"$Search 10.0.0.9:412 F?F?0?1?song|", false},     // our own active address below
      {"$Search Hub:al F?F?0?1?song|", true},            // passive to passive
      {"$Search example.org:412 F?F?0?1?song|", false},  // not a dotted quad
      {"$Search Hub:al F?F?0?1?nothing|", false},        // no match
      // Size fields that are no decimal number within 64 bits.
      {"$Search Hub:al T?T?12345678901234567890123456?1?song|", false},
      {"$Search Hub:al T?F?-1?1?song|", false},
      {"$Search Hub:al F?F??1?song|", false},
  };
  for (const Case& c : cases) {
    RecordingSink hub;
    vxSearchQuery::AnswerContext context = passiveContext();
    context.passiveMode = c.passive;
    if (strncmp(c.wire + 8, "10.", 3) == 0) context.ownSearchAddress = "10.0.0.9:412";
    vxMessage search(c.wire);
    EXPECT_EQ(vxSearchQuery::answerSearch(&search, context, &hub), 0) << c.wire;
    EXPECT_TRUE(hub.sent.empty()) << c.wire;
  }
}

// A searcher gets five answered searches, then nothing until its window
// has passed; another searcher is not affected.
TEST_F(SearchQueryTest, AnswersOnlyAsManySearchesAsTheLimiterAllows) {
  installEntries({"Music", "Music\\song.mp3|1"});
  // The context holds a pointer to the limiter, so the counts carry over from one answerSearch()
  // call to the next and the limiter has to outlive them all.
  vxReplyLimiter limiter;
  vxSearchQuery::AnswerContext context = passiveContext();
  context.limiter = &limiter;
  RecordingSink hub;
  vxMessage search("$Search Hub:al F?F?0?1?song|");
  int answered = 0;
  // One file matches, so each answered search adds exactly 1 and the sum is the number of searches
  // answered.
  for (int i = 0; i < 50; i++) answered += vxSearchQuery::answerSearch(&search, context, &hub);
  EXPECT_EQ(answered, vxReplyLimiter::kSearchesPerWindow);
  vxMessage other("$Search Hub:bo F?F?0?1?song|");
  EXPECT_EQ(vxSearchQuery::answerSearch(&other, context, &hub), 1);
  // 50 searches less the 5 answered ones; the search from "bo" is answered and adds nothing. The
  // number is written out, so it has to change together with kSearchesPerWindow.
  EXPECT_EQ(limiter.droppedCount(), 45);
}

}  // namespace

namespace {

// Gives a repeatable hash from a short text without its closing zero. The tests need hashes that
// are equal or different, not ones that belong to real file contents.
vxTigerTree::Hash hashOfText(const char* text) {
  return vxTigerTree::hashOfBlock(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

std::string base32Of(const vxTigerTree::Hash& hash) {
  // One character more than the hash text, for the closing zero that the conversion to std::string
  // needs.
  char text[base32HashLength + 1];
  base32FromHash(hash, text);
  return text;
}

// Two copies of one file, another hashed file, and one not hashed yet.
void installHashedEntries(const vxTigerTree::Hash& same, const vxTigerTree::Hash& other) {
  // The second argument of addFolder() and addFile() is the length of the path, so it must change
  // with the name: "Music\a.mp3" has 11 characters. The last file is added without a hash.
  vxShareIndex* index = new vxShareIndex();
  index->addFolder("Music", 5);
  index->addFile("Music\\a.mp3", 11, 4096, same);
  index->addFile("Music\\copy of a.mp3", 19, 4096, same);
  index->addFile("Music\\b.mp3", 11, 10, other);
  index->addFile("Music\\new.mp3", 13, 7);
  index->finish();
  vxSearchQuery::installShareIndex(index);
}

TEST_F(SearchQueryTest, SearchesByContentHashBothWays) {
  vxTigerTree::Hash same = hashOfText("same");
  vxTigerTree::Hash other = hashOfText("other");
  installHashedEntries(same, other);
  std::string tth = "TTH:" + base32Of(same);

  vxSearchQuery ours(same);
  EXPECT_TRUE(ours.isHashSearch());
  vxMessage* wire = ours.toSearchMessage("Hub:me");
  // A hash search is written with kind 9, size 0, the flags "F?T", and "TTH:" with the base32 hash
  // in place of the words.
  EXPECT_STREQ(wire->toString(), ("$Search Hub:me F?T?0?9?" + tth + "|").c_str());
  delete wire;

  RecordingSink hub;
  vxMessage search(("$Search Hub:al F?T?0?9?" + tth + "|").c_str());
  vxSearchQuery theirs(&search);
  EXPECT_TRUE(theirs.isHashSearch());
  EXPECT_EQ(theirs.getHash(), same);
  // Both copies share the hash and are found under different names; "b.mp3" has another hash and
  // "new.mp3" has none.
  EXPECT_EQ(vxSearchQuery::answerSearch(&search, passiveContext(), &hub), 2);
  // In a reply with a hash, the "TTH:" text takes the place of the hub's name, while the address
  // in brackets stays.
  std::vector<std::string> expected = {
      "$SR me Music\\copy of a.mp3\x05"
      "4096 3/4\x05" +
          tth +
          " (10.0.0.1:411)\x05"
          "al|",
      "$SR me Music\\a.mp3\x05"
      "4096 3/4\x05" +
          tth +
          " (10.0.0.1:411)\x05"
          "al|",
  };
  // Sorting both lists leaves the order of the two copies out of the check, since what counts here
  // is that each is sent once.
  std::sort(hub.sent.begin(), hub.sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hub.sent, expected);

  // Results found by words carry their hash too, when they have one.
  RecordingSink words;
  // All four files contain "mp3" and the folder does not. Three of them have a hash; "new.mp3"
  // must come with the plain hub name instead.
  vxMessage byWords("$Search Hub:al F?F?0?1?mp3|");
  EXPECT_EQ(vxSearchQuery::answerSearch(&byWords, passiveContext(), &words), 4);
  int hashed = 0;
  for (const std::string& reply : words.sent) {
    if (reply.find("\x05TTH:") != std::string::npos) hashed++;
    if (reply.find("new.mp3") != std::string::npos) {
      EXPECT_NE(reply.find("\x05Home (10.0.0.1:411)"), std::string::npos) << reply;
    }
  }
  EXPECT_EQ(hashed, 3);
}

TEST_F(SearchQueryTest, ReadsTheHashOfAResultAndMatchesByIt) {
  vxTigerTree::Hash same = hashOfText("same");
  std::string tth = "TTH:" + base32Of(same);
  vxMessage hashed(("$SR al Music\\a.mp3\x05"
                    "4096 1/2\x05" +
                    tth + " (1.2.3.4:411)|")
                       .c_str());
  vxMessage named(
      "$SR al Music\\a.mp3\x05"
      "4096 1/2\x05Home (1.2.3.4:411)|");
  // Thirty characters are "TTH:" and 26 letters of the hash. Such a field is refused as a whole
  // and not taken for a hub that happens to be named "TTH:...".
  vxMessage cut(("$SR al Music\\a.mp3\x05"
                 "4096 1/2\x05" +
                 tth.substr(0, 30) + " (1.2.3.4:411)|")
                    .c_str());
  vxSearchResult hashedResult;
  vxSearchResult namedResult;
  vxSearchResult cutResult;
  ASSERT_TRUE(vxSearchResult::parse(&hashed, &hashedResult));
  EXPECT_TRUE(hashedResult.hasHash());
  EXPECT_EQ(hashedResult.hash(), same);
  ASSERT_TRUE(vxSearchResult::parse(&named, &namedResult));
  EXPECT_FALSE(namedResult.hasHash());
  EXPECT_FALSE(vxSearchResult::parse(&cut, &cutResult)) << "a cut hash is a bad field";

  vxSearchQuery query(same);
  EXPECT_TRUE(query.matches(hashedResult));
  // The path and size are the same as in the hashed result, but a hash query finds nothing to
  // compare in a result without a hash, so it does not match.
  EXPECT_FALSE(query.matches(namedResult));
  vxSearchQuery otherQuery(hashOfText("other"));
  EXPECT_FALSE(otherQuery.matches(hashedResult));

  // Kind 9 without a readable hash is an ordinary search, as any unknown
  // kind is.
  vxMessage broken("$Search Hub:al F?T?0?9?TTH:notahash|");
  vxSearchQuery fallback(&broken);
  EXPECT_FALSE(fallback.isHashSearch());
  EXPECT_EQ(fallback.getType(), vxSearchQuery::anyKind);
}

}  // namespace
