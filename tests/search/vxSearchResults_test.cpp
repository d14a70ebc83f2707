// The merged results of the searches under way: which results make one
// file, the sources each keeps, the caps against a flood, removal, and the
// delivery of each result to every search whose query it matches.
#include "vxSearchResults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "vxMessage.h"
#include "vxSearchQuery.h"

namespace {

const std::string kHash = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
const std::string kOtherHash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA";

vxSearchResult result(const std::string& nick, const std::string& path, const std::string& size,
                      const std::string& hub = "Loop Hub (127.0.0.1:4111)",
                      const std::string& slots = "1/2") {
  const char* args[] = {nick.c_str(), path.c_str(), size.c_str(), slots.c_str(), hub.c_str()};
  vxMessage message(vxMessage::SearchResult, 5, args);
  vxSearchResult read;
  EXPECT_TRUE(vxSearchResult::parse(&message, &read)) << path;
  return read;
}

std::string hashHub(const std::string& hash) { return "TTH:" + hash + " (127.0.0.1:4111)"; }

// The listener's calls as lines: "file N nick" and "source N nick".
class Recorder : public vxSearchResults::Listener {
 public:
  void fileAdded(const vxSearchResults::File& file) override {
    calls.push_back("file " + std::to_string(file.number()) + " " + file.first().nick());
  }
  void sourceAdded(const vxSearchResults::File& file, const vxSearchResult& source) override {
    calls.push_back("source " + std::to_string(file.number()) + " " + source.nick());
  }
  std::vector<std::string> calls;
};

using Lines = std::vector<std::string>;

class SearchResultsTest : public LogCaptureTest {
 protected:
  void TearDown() override {
    vxSearchQuery::releaseTables();
    LogCaptureTest::TearDown();
  }
  Recorder recorder;
};

// A hash and a size make one file; without a hash, a name and a size in
// any folder (files and folders apart). A user offers a file once.
TEST_F(SearchResultsTest, GroupsByHashOrByNameAndSize) {
  vxSearchResults found(new vxSearchQuery("song"), &recorder);
  found.offer(result("bob", "Music\\song.mp3", "4000", hashHub(kHash)));
  found.offer(result("carol", "Copies\\song copy.mp3", "4000", hashHub(kHash)));
  // The hash with another size is another source of the same file, with
  // the size it gave: the hash tree decides which size is right.
  found.offer(result("dave", "Music\\song.mp3", "4001", hashHub(kHash)));
  found.offer(result("erin", "Music\\song.mp3", "4000"));
  found.offer(result("frank", "Other\\song.mp3", "4000"));
  found.offer(result("gina", "Music\\Song.mp3", "4000"));
  found.offer(result("hal", "Music\\song.mp3", "4000", hashHub(kOtherHash)));
  found.offer(result("ivy", "Music\\song", ""));
  found.offer(result("jo", "Other\\song", ""));
  found.offer(result("kim", "song", "0"));
  // Known sources: the same nick and hub field again.
  found.offer(result("bob", "Elsewhere\\song.mp3", "4000", hashHub(kHash)));
  found.offer(result("frank", "Other\\song.mp3", "4000"));
  // The same nick through another hub is another source.
  found.offer(result("frank", "Other\\song.mp3", "4000", "Second Hub (10.0.0.1:411)"));
  EXPECT_EQ(recorder.calls, (Lines{"file 1 bob", "source 1 carol", "source 1 dave", "file 2 erin",
                                   "source 2 frank", "file 3 gina", "file 4 hal", "file 5 ivy",
                                   "source 5 jo", "file 6 kim", "source 2 frank"}));
  ASSERT_EQ(found.fileCount(), 6);
  const vxSearchResults::File& first = found.file(0);
  ASSERT_EQ(first.sourceCount(), 3);
  EXPECT_EQ(first.first().path(), "Music\\song.mp3");
  EXPECT_EQ(first.source(1).path(), "Copies\\song copy.mp3");
  EXPECT_EQ(first.source(2).size(), 4001);
}

// Anyone can answer under any nick as often as they like.
TEST_F(SearchResultsTest, CapsSourcesPerFileAndFilesPerSearchLoggingEachOnce) {
  vxSearchResults found(new vxSearchQuery("loot"), &recorder);
  const int most = vxSearchQuery::maxSourcesPerResult;
  for (int i = 0; i < most + 10; i++)
    found.offer(result("n" + std::to_string(i), "loot.bin", "1000", hashHub(kHash)));
  ASSERT_EQ(found.fileCount(), 1);
  EXPECT_EQ(found.file(0).sourceCount(), most);
  EXPECT_EQ(recorder.calls.back(), "source 1 n" + std::to_string(most - 1));
  std::string logged = log();
  std::string line = "Sources of result 1 past " + std::to_string(most) + " are dropped\n";
  EXPECT_EQ(logged, line);

  for (int i = 1; i < vxSearchQuery::maxStoredResults + 5; i++)
    found.offer(result("bob", "loot" + std::to_string(i) + ".txt", "1"));
  EXPECT_EQ(found.fileCount(), vxSearchQuery::maxStoredResults);
  EXPECT_EQ(log(), "Search results past 10000 are dropped\n");
  // A source of a listed file still joins it.
  found.removeSource(&found.file(0), &found.file(0).source(3));
  found.offer(result("late", "loot.bin", "1000", hashHub(kHash)));
  EXPECT_EQ(found.file(0).sourceCount(), most);
  EXPECT_EQ(recorder.calls.back(), "source 1 late");
}

// What is removed makes room, and its sources may come again.
TEST_F(SearchResultsTest, RemovalMakesRoomAndForgetsTheRemovedSources) {
  vxSearchResults found(new vxSearchQuery("song"), &recorder);
  found.offer(result("bob", "song.mp3", "4000", hashHub(kHash)));
  found.offer(result("carol", "song.mp3", "4000", hashHub(kHash)));
  found.offer(result("dave", "other song.mp3", "7"));
  found.removeSource(&found.file(0), &found.file(0).source(0));
  ASSERT_EQ(found.file(0).sourceCount(), 1);
  EXPECT_EQ(found.file(0).first().nick(), "carol");
  // The last source takes the file with it.
  found.removeSource(&found.file(0), &found.file(0).first());
  ASSERT_EQ(found.fileCount(), 1);
  found.removeFile(&found.file(0));
  EXPECT_EQ(found.fileCount(), 0);
  recorder.calls.clear();
  found.offer(result("carol", "song.mp3", "4000", hashHub(kHash)));
  found.offer(result("dave", "other song.mp3", "7"));
  found.offer(result("bob", "song.mp3", "4000", hashHub(kHash)));
  // Numbers are not reused.
  EXPECT_EQ(recorder.calls, (Lines{"file 3 carol", "file 4 dave", "source 3 bob"}));
  found.clear();
  EXPECT_EQ(found.fileCount(), 0);
  found.offer(result("bob", "song.mp3", "4000", hashHub(kHash)));
  EXPECT_EQ(found.fileCount(), 1);
}

// Each search under way keeps what its query matches, from the moment it
// is made until it goes; one may drop users with no free slot.
TEST_F(SearchResultsTest, DeliversEachResultToTheSearchesItMatches) {
  vxTigerTree::Hash hash;
  ASSERT_TRUE(hashFromBase32(kHash.c_str(), &hash));
  Recorder byWord;
  Recorder byHash;
  vxSearchResults::deliver(result("early", "song.mp3", "1"));
  vxSearchResults words(new vxSearchQuery("song"), &byWord);
  auto hashed = std::make_unique<vxSearchResults>(new vxSearchQuery(hash), &byHash);
  vxSearchResults::deliver(result("bob", "song.mp3", "4000", hashHub(kHash)));
  vxSearchResults::deliver(result("carol", "tune.mp3", "4000", hashHub(kHash)));
  vxSearchResults::deliver(result("dave", "song.ogg", "9"));
  words.setFreeSlotsOnly(true);
  vxSearchResults::deliver(result("erin", "song.txt", "9", "Hub (1.2.3.4:411)", "0/2"));
  vxSearchResults::deliver(result("frank", "song.txt", "9", "Hub (1.2.3.4:411)", "1/2"));
  hashed.reset();
  vxSearchResults::deliver(result("gina", "song.mp3", "4000", hashHub(kHash)));
  EXPECT_EQ(byWord.calls, (Lines{"file 1 bob", "file 2 dave", "file 3 frank", "source 1 gina"}));
  EXPECT_EQ(byHash.calls, (Lines{"file 1 bob", "source 1 carol"}));
}

}  // namespace
