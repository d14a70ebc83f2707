// The share's content hashes between vexlin-cli processes: bob hashes his
// share and reports it, his results then carry each file's hash, and alice
// downloads a result by that hash.
#include "e2eKit.h"

namespace e2e {
namespace {

// The base32 TTH of a result line ("... TTH:<39 characters> (ip:port)").
std::string hashInResult(const std::string& line) {
  size_t at = line.find("TTH:");
  return at == std::string::npos ? std::string() : line.substr(at + 4, 39);
}

TEST(HashesTest, ASharedFileIsHashedFoundWithItsHashAndFetchedByIt) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  fs::path share = scratch.path() / "Share";
  writeFile(share / "gamma tune.ogg", randomBytes(3 * 1024 * 1024 + 17, 5));
  Hub hub;
  ASSERT_TRUE(hub.start());
  Peer bob(scratch.path() / "bob");
  ASSERT_TRUE(bob.start("bob"));
  ASSERT_TRUE(bob.command("share " + share.string(), "shared Share"));
  std::string line;
  ASSERT_TRUE(bob.expect("hashed", &line));
  EXPECT_EQ(line, "hashed");
  ASSERT_TRUE(bob.connectTo(hub));

  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.connectTo(hub));
  ASSERT_TRUE(alice.expect("join bob"));
  ASSERT_TRUE(alice.command("search gamma tune", "result 1 bob Share\\gamma tune.ogg ", &line));
  std::string hash = hashInResult(line);
  ASSERT_EQ(hash.size(), 39u) << line;
  ASSERT_TRUE(alice.send("get 1"));
  fs::path local = alice.downloads() / "gamma tune.ogg";
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(share / "gamma tune.ogg"));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_EQ(bob.quit(), 0);

  std::string aliceLog = readFile(alice.dataFolder() / "Log.txt");
  // The leaves came first, 49 of 64 KiB: far below the 48 KiB at which
  // peers refuse a leaf answer. Every block was checked against them.
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET tthl TTH/" + hash + " 0 -1|"), std::string::npos);
  EXPECT_NE(aliceLog.find("$ADCSND tthl TTH/" + hash + " 0 1176|"), std::string::npos);
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET file TTH/" + hash + " 0 -1|"), std::string::npos);
  // The store outlives the run.
  EXPECT_GT(sizeOf(bob.dataFolder() / "VXHashes.dat"), 0u);
}

// A name beyond Latin-1 reaches alice only through bob's XML list: queued
// from the browsed list, it is asked for by the hash the list gives it and
// saved under its own name.
TEST(XmlListNamesTest, AFolderBeyondLatin1IsQueuedFromTheXmlListAndDownloaded) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  fs::path share = scratch.path() / "Share";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // two characters beyond Latin-1
  writeFile(share / japanese / (japanese + " a.txt"), randomBytes(3000, 7));
  Hub hub;
  ASSERT_TRUE(hub.start());
  Peer bob(scratch.path() / "bob");
  ASSERT_TRUE(bob.start("bob"));
  ASSERT_TRUE(bob.command("share " + share.string(), "shared Share"));
  ASSERT_TRUE(bob.expect("hashed"));
  ASSERT_TRUE(bob.connectTo(hub));
  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.connectTo(hub));
  ASSERT_TRUE(alice.expect("join bob"));

  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.command("getfolder bob Share", "queued folder Share"));
  fs::path local = alice.downloads() / "Share" / japanese / (japanese + " a.txt");
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(share / japanese / (japanese + " a.txt")));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_EQ(bob.quit(), 0);
  std::string aliceLog = readFile(alice.dataFolder() / "Log.txt");
  std::string hash = tthOf(readFile(share / japanese / (japanese + " a.txt")));
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET tthl TTH/" + hash + " 0 -1|"), std::string::npos);
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET file TTH/" + hash + " 0 -1|"), std::string::npos);
}

}  // namespace
}  // namespace e2e
