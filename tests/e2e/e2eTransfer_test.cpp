// Downloads between vexlin-cli processes through the test hub: a whole
// folder of a browsed list, a download that survives the downloader being
// killed, a hub link that names a user and a file, and $ADCGET with a
// configured list name.
#include <algorithm>
#include <signal.h>

#include <regex>

#include "e2eKit.h"

namespace e2e {
namespace {

class TransferTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    share = scratch.path() / "Share";
    ASSERT_TRUE(hub.start());
  }

  // Bob shares the folder and logs in; with a cap, uploads are slowed down.
  // Once hashed, his list gives every file's hash.
  void startBob(int uploadCap = 0, bool hashed = false) {
    ASSERT_TRUE(bob.start("bob"));
    if (uploadCap > 0) {
      ASSERT_TRUE(bob.command("set cap " + std::to_string(uploadCap), "set cap"));
    }
    ASSERT_TRUE(bob.command("share " + share.string(), "shared Share"));
    if (hashed) {
      ASSERT_TRUE(bob.expect("hashed"));
    }
    ASSERT_TRUE(bob.connectTo(hub));
  }

  // Alice logs in and sees bob.
  void startAlice(Peer& alice) {
    ASSERT_TRUE(alice.start("alice"));
    ASSERT_TRUE(alice.connectTo(hub));
    ASSERT_TRUE(alice.expect("join bob"));
  }

  ScratchFolder scratch;
  fs::path share;
  Hub hub;
  Peer bob{scratch.path() / "bob"};
};

TEST_F(TransferTest, BrowsesTheListAndDownloadsAWholeFolder) {
  const std::vector<std::pair<std::string, size_t>> album = {
      {"Album/01 intro.ogg", 40000}, {"Album/02 empty.txt", 0}, {"Album/Bonus/03 live.ogg", 70000}};
  for (size_t i = 0; i < album.size(); i++)
    writeFile(share / album[i].first, randomBytes(album[i].second, 10 + i));
  writeFile(share / "Other" / "not wanted.bin", randomBytes(1000, 20));
  ASSERT_NO_FATAL_FAILURE(startBob());
  Peer alice(scratch.path() / "alice");
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));

  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.send("browse bob"));
  std::vector<std::string> tree;
  std::string line;
  // Event lines (a join, a transfer) may come in between; the tree is the
  // folder and file lines.
  while (alice.expect("", &line) && line != "end of list bob") {
    if (line.rfind("folder ", 0) == 0 || line.rfind("file ", 0) == 0) tree.push_back(line);
  }
  const std::vector<std::string> expected = {
      "folder Share",
      "folder Share\\Album",
      "folder Share\\Album\\Bonus",
      "file Share\\Album\\Bonus\\03 live.ogg 70000",
      "file Share\\Album\\01 intro.ogg 40000",
      "file Share\\Album\\02 empty.txt 0",
      "folder Share\\Other",
      "file Share\\Other\\not wanted.bin 1000",
  };
  EXPECT_EQ(tree, expected);

  ASSERT_TRUE(alice.command("getfolder bob Share/Album", "queued folder Share\\Album"));
  for (size_t i = 0; i < album.size(); i++) ASSERT_TRUE(alice.expect("done "));
  for (const auto& [path, size] : album) {
    EXPECT_EQ(readFile(alice.downloads() / path), readFile(share / path)) << path;
    EXPECT_EQ(sizeOf(alice.downloads() / path), size) << path;
  }
  EXPECT_FALSE(fs::exists(alice.downloads() / "Other"));
}

// The queue and the partial file survive SIGKILL; the next run logs in,
// asks bob again and resumes where the partial file ends.
TEST_F(TransferTest, AKilledDownloadResumesInTheNextRun) {
  const size_t size = 4 * 1024 * 1024;
  writeFile(share / "big.bin", randomBytes(size, 30));
  ASSERT_NO_FATAL_FAILURE(startBob(1048576));
  fs::path partial = scratch.path() / "alice" / "downloads" / "big.bin";
  {
    Peer alice(scratch.path() / "alice");
    ASSERT_NO_FATAL_FAILURE(startAlice(alice));
    ASSERT_TRUE(alice.command("getpath bob Share/big.bin", "queued bob Share\\big.bin"));
    // Progress comes as lines of their own while the file moves; both offer
    // TLS by default, and alice asks as soon as she knows bob, before his
    // $MyINFO, so the request must wait for it to come encrypted.
    std::string progress;
    ASSERT_TRUE(alice.expect("transfer download bob ", &progress));
    EXPECT_TRUE(std::regex_match(
        progress,
        std::regex(R"(transfer download bob \d{1,3}% \d+/4194304 \S+ \S+ Share\\big\.bin tls)")))
        << progress;
    ASSERT_TRUE(eventually([&] { return sizeOf(partial) >= 1536 * 1024; }));
    // The queue is saved a second after it changes: kill once it holds the file.
    ASSERT_TRUE(eventually([&] {
      return readFile(alice.dataFolder() / "VXQueue.config").find("|Share\\big.bin|bob|") !=
             std::string::npos;
    })) << readFile(alice.dataFolder() / "VXQueue.config");
    alice.kill();
  }
  uintmax_t before = sizeOf(partial);
  EXPECT_LT(before, size);

  Peer again(scratch.path() / "alice");
  ASSERT_TRUE(again.start(""));
  std::string line;
  ASSERT_TRUE(again.command("queue", "queue ", &line));
  EXPECT_EQ(line, "queue 1");
  ASSERT_TRUE(again.connectTo(hub));
  ASSERT_TRUE(again.expect("done " + partial.string()));
  EXPECT_EQ(readFile(partial), readFile(share / "big.bin"));
  EXPECT_EQ(again.quit(), 0);
}

// Pausing stops the running download but keeps its file queued; resuming
// asks for bob again and finishes it; removing drops what waits.
TEST_F(TransferTest, PauseResumeAndRemoveControlTheQueue) {
  const size_t size = 3 * 1024 * 1024;
  writeFile(share / "slow.bin", randomBytes(size, 50));
  writeFile(share / "other.bin", randomBytes(1000, 51));
  ASSERT_NO_FATAL_FAILURE(startBob(1048576));
  Peer alice(scratch.path() / "alice");
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));
  fs::path partial = alice.downloads() / "slow.bin";
  ASSERT_TRUE(alice.command("getpath bob Share/slow.bin", "queued bob Share\\slow.bin"));
  ASSERT_TRUE(eventually([&] { return sizeOf(partial) >= 512 * 1024; }));

  std::string line;
  // The cancelled download goes back to the queue, and later to a new
  // connection, without being said as queued again.
  std::vector<std::string> said = alice.listing("pause bob", "paused bob");
  ASSERT_TRUE(alice.command("queue", "paused bob Share\\slow.bin"));
  uintmax_t paused = sizeOf(partial);
  EXPECT_LT(paused, size);
  // The cancelled connection goes at the peer manager's next tick.
  EXPECT_TRUE(eventually(
      [&] { return alice.command("transfers", "transfers ", &line) && line == "transfers 0"; }));

  for (const std::string& more : alice.listing("resume bob", "done ")) said.push_back(more);
  ASSERT_EQ(said.back(), "done " + partial.string());
  EXPECT_EQ(std::count(said.begin(), said.end(), "queued bob Share\\slow.bin"), 0);
  EXPECT_EQ(readFile(partial), readFile(share / "slow.bin"));

  // While bob's list is open its connection stays, idle; pausing stops it
  // too, so that it takes nothing more from a paused user.
  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.command("transfers", "transfer idle bob"));
  ASSERT_TRUE(alice.command("pause bob", "paused bob"));
  EXPECT_TRUE(eventually(
      [&] { return alice.command("transfers", "transfers ", &line) && line == "transfers 0"; }));
  ASSERT_TRUE(alice.command("getpath bob Share/other.bin", "queued bob Share\\other.bin"));
  ASSERT_TRUE(alice.command("queue", "paused bob Share\\other.bin"));
  ASSERT_TRUE(alice.command("remove bob Share/other.bin", "removed bob Share\\other.bin"));
  ASSERT_TRUE(alice.command("queue", "queue ", &line));
  EXPECT_EQ(line, "queue 0");
}

// The caps take bytes per second, or a rate with its unit, up to 10 GiB/s,
// and say it back in bytes and in the largest unit it fills.
TEST_F(TransferTest, CapsTakeRatesWithUnitsUpTo10GiBPerSecond) {
  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("alice"));
  const std::string refused =
      " takes a rate from 0 to 10 GiB/s: bytes/s, or a number with KiB/s, MiB/s or GiB/s (0 for "
      "no cap)";
  const std::pair<std::string, std::string> caps[] = {
      {"cap 40960", "set cap 40960 bytes/s (40 KiB/s)"},
      {"cap 1536", "set cap 1536 bytes/s (1.5 KiB/s)"},
      {"cap 512 KiB/s", "set cap 524288 bytes/s (512 KiB/s)"},
      {"cap 2.5mib", "set cap 2621440 bytes/s (2.5 MiB/s)"},
      {"cap 1048577", "set cap 1048577 bytes/s (1 MiB/s)"},
      {"cap 10 GiB/s", "set cap 10737418240 bytes/s (10 GiB/s)"},
      {"cap 0", "set cap 0 bytes/s (no cap)"},
      {"downcap 100 MB/s", "set downcap 104857600 bytes/s (100 MiB/s)"},
      {"downcap 10240 M", "set downcap 10737418240 bytes/s (10 GiB/s)"},
      {"cap 10737418241", "error cap" + refused},
      {"cap 10.1 GiB/s", "error cap" + refused},
      {"cap -1", "error cap" + refused},
      {"downcap 5 parsecs", "error downcap" + refused},
      {"downcap 1e6", "error downcap" + refused},
  };
  for (const auto& [value, answer] : caps) ASSERT_TRUE(alice.command("set " + value, answer));
  // What a refused rate leaves is the rate set before it.
  ASSERT_TRUE(alice.command("settings", "setting downcap 10737418240 bytes/s (10 GiB/s)"));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_NE(readFile(alice.dataFolder() / "VXSettings.config").find("downloadCap: 10737418240"),
            std::string::npos);
}

// Priorities decide what is fetched, a paused file never is, and get -to
// puts a search result into a folder of its own.
TEST_F(TransferTest, PrioritiesOrderTheQueueAndGetToChoosesTheFolder) {
  writeFile(share / "first.bin", randomBytes(2000, 70));
  writeFile(share / "second.bin", randomBytes(3000, 71));
  writeFile(share / "found it.bin", randomBytes(4000, 72));
  ASSERT_NO_FATAL_FAILURE(startBob());
  Peer alice(scratch.path() / "alice");
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));
  fs::path chosen = scratch.path() / "chosen folder";
  ASSERT_TRUE(alice.command("search found", "result 1 bob Share\\found it.bin 4000"));
  ASSERT_TRUE(alice.command("get 1 -to", "error usage: get N -to FOLDER"));
  ASSERT_TRUE(alice.send("get 1 -to " + chosen.string()));
  ASSERT_TRUE(alice.expect("done " + (chosen / "found it.bin").string()));
  EXPECT_EQ(readFile(chosen / "found it.bin"), readFile(share / "found it.bin"));
  // A folder of the list goes there too, under its own name.
  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.command("getfolder bob Share -to " + chosen.string(), "queued folder Share"));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(alice.expect("done " + (chosen / "Share").string()));
  for (const char* name : {"first.bin", "second.bin", "found it.bin"})
    EXPECT_EQ(readFile(chosen / "Share" / name), readFile(share / name)) << name;
  ASSERT_TRUE(alice.command("close bob", "closed"));
  std::string line;
  ASSERT_TRUE(eventually(
      [&] { return alice.command("transfers", "transfers ", &line) && line == "transfers 0"; }));

  ASSERT_TRUE(alice.command("pause bob", "paused bob"));
  ASSERT_TRUE(alice.command("getpath bob Share/first.bin", "queued bob Share\\first.bin"));
  ASSERT_TRUE(alice.command("getpath bob Share/second.bin", "queued bob Share\\second.bin"));
  ASSERT_TRUE(alice.command("priority urgent bob", "error no priority urgent"));
  ASSERT_TRUE(alice.command("priority high nobody", "error no queued file of nobody"));
  ASSERT_TRUE(
      alice.command("priority paused bob Share/first.bin", "priority paused bob Share\\first.bin"));
  ASSERT_TRUE(alice.command("resume bob", "resumed bob"));
  ASSERT_TRUE(alice.expect("done " + (alice.downloads() / "second.bin").string()));
  std::vector<std::string> queue = alice.listing("queue", "queue ");
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].rfind("paused bob Share\\first.bin 0 ", 0), 0u) << queue[0];
  EXPECT_FALSE(fs::exists(alice.downloads() / "first.bin"));
  ASSERT_TRUE(alice.command("priority highest bob", "priority highest bob Share\\first.bin"));
  ASSERT_TRUE(alice.expect("done " + (alice.downloads() / "first.bin").string()));
}

// A file the peer does not have stays in progress once the peer says so;
// remove takes it out, and the queue is empty again.
TEST_F(TransferTest, AFileThePeerLacksWaitsAndCanBeRemoved) {
  writeFile(share / "here.bin", randomBytes(100, 60));
  ASSERT_NO_FATAL_FAILURE(startBob());
  Peer alice(scratch.path() / "alice");
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));
  ASSERT_TRUE(alice.command("getpath bob Share/gone.bin", "queued bob Share\\gone.bin"));
  std::string line;
  // Bob answers the request with an error and the connection ends; the
  // file waits in the queue, not taken again, and the user hears why in
  // bob's words.
  ASSERT_TRUE(alice.expect("error ", &line));
  EXPECT_EQ(line, "error " + (alice.downloads() / "gone.bin").string() + " File Not Available");
  ASSERT_TRUE(eventually([&] {
    std::vector<std::string> queue = alice.listing("queue", "queue ");
    return !queue.empty() && queue[0].rfind("queued bob Share\\gone.bin ", 0) == 0 &&
           alice.listing("transfers", "transfers ").back() == "transfers 0";
  }));
  ASSERT_TRUE(alice.command("remove bob Share/gone.bin", "removed bob Share\\gone.bin"));
  ASSERT_TRUE(alice.command("queue", "queue ", &line));
  EXPECT_EQ(line, "queue 0");
}

TEST_F(TransferTest, AHubLinkWithAUserAndAFileDownloadsIt) {
  writeFile(share / "Docs" / "read me.txt", randomBytes(12345, 40));
  ASSERT_NO_FATAL_FAILURE(startBob());
  // The profile comes first: a link given at start is handled at once.
  Peer setUp(scratch.path() / "alice");
  ASSERT_TRUE(setUp.start("alice"));
  EXPECT_EQ(setUp.quit(), 0);

  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("", {"vxhub://" + hub.address() + "/bob/Share/Docs/read me.txt"}));
  ASSERT_TRUE(alice.expect("loggedin alice"));
  fs::path local = alice.downloads() / "read me.txt";
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(share / "Docs" / "read me.txt"));
}

// Names on disk are UTF-8 and travel in Latin-1: a shared folder and file
// with accents are listed, fetched and saved under the same UTF-8 names.
TEST_F(TransferTest, AccentedNamesArriveUnderTheirOwnNames) {
  fs::path accented = scratch.path() / "Musique \xC3\xA9t\xC3\xA9";
  writeFile(accented / "caf\xC3\xA9.txt", randomBytes(5000, 50));
  ASSERT_TRUE(bob.start("bob"));
  ASSERT_TRUE(bob.command("share " + accented.string(), "shared Musique \xC3\xA9t\xC3\xA9"));
  ASSERT_TRUE(bob.connectTo(hub));
  Peer alice(scratch.path() / "alice");
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));

  ASSERT_TRUE(alice.command("getpath bob Musique \xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt", "queued"));
  fs::path local = alice.downloads() / "caf\xC3\xA9.txt";
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(accented / "caf\xC3\xA9.txt"));
}

// Two clients fetch from each other by $ADCGET, and both serve and ask for
// the plain list under the NetListName they are given.
TEST_F(TransferTest, AdcGetAndACustomListNameBetweenTwoClients) {
  writeFile(share / "Docs" / "a b.txt", randomBytes(70000, 70));
  const std::string settings = "NetListName: Custom.Lst\n";
  writeFile(bob.dataFolder() / "VXSettings.config", settings);
  ASSERT_NO_FATAL_FAILURE(startBob());
  Peer alice(scratch.path() / "alice");
  writeFile(alice.dataFolder() / "VXSettings.config", settings);
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));

  // Without a list of bob's open, the file is asked for by its path.
  ASSERT_TRUE(alice.command("getpath bob Share/Docs/a b.txt", "queued bob Share\\Docs\\a b.txt"));
  fs::path local = alice.downloads() / "a b.txt";
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(share / "Docs" / "a b.txt"));
  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_EQ(bob.quit(), 0);

  std::string aliceLog = readFile(alice.dataFolder() / "Log.txt");
  std::string bobLog = readFile(bob.dataFolder() / "Log.txt");
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET file /Share/Docs/a\\ b.txt 0 -1|"),
            std::string::npos);
  EXPECT_NE(bobLog.find("PeerSending: $ADCSND file /Share/Docs/a\\ b.txt 0 70000|"),
            std::string::npos);
  // The list goes as XML when bob has one to offer, else as the plain list
  // under its configured name.
  if (bobLog.find("PeerSending: $Supports MiniSlots XmlBZList ") != std::string::npos) {
    EXPECT_NE(aliceLog.find("PeerSending: $ADCGET file files.xml.bz2 0 -1|"), std::string::npos);
  } else {
    EXPECT_NE(aliceLog.find("PeerSending: $Get Custom.Lst$1|"), std::string::npos);
    EXPECT_NE(bobLog.find("PeerSending: $FileLength "), std::string::npos);
  }
  EXPECT_EQ(aliceLog.find("MyList.VxLst"), std::string::npos);
  EXPECT_EQ(bobLog.find("MyList.VxLst"), std::string::npos);
}

// The whole network profile at once: the hub's key escapes, a custom list
// name, and between two of our clients the XML list, browsed and queued as a
// folder.
TEST_F(TransferTest, AFolderTravelsOverTheXmlListUnderTheNetworksProfile) {
  ASSERT_TRUE(hub.start({"--key-escape", "ABC", "--extended"}));
  writeFile(share / "Album" / "01 intro.ogg", randomBytes(40000, 81));
  writeFile(share / "Album" / "Bonus" / "02 live & loud.ogg", randomBytes(70000, 82));
  writeFile(share / "Other" / "not wanted.bin", randomBytes(1000, 83));
  const std::string settings = "NetKeyEscape: ABC\nNetListName: Custom.Lst\n";
  writeFile(bob.dataFolder() / "VXSettings.config", settings);
  ASSERT_NO_FATAL_FAILURE(startBob(0, true));
  Peer alice(scratch.path() / "alice");
  writeFile(alice.dataFolder() / "VXSettings.config", settings);
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));

  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.send("browse bob"));
  std::vector<std::string> tree;
  std::string line;
  while (alice.expect("", &line) && line != "end of list bob") {
    if (line.rfind("folder ", 0) == 0 || line.rfind("file ", 0) == 0) tree.push_back(line);
  }
  EXPECT_EQ(tree, (std::vector<std::string>{
                      "folder Share",
                      "folder Share\\Album",
                      "folder Share\\Album\\Bonus",
                      "file Share\\Album\\Bonus\\02 live & loud.ogg 70000",
                      "file Share\\Album\\01 intro.ogg 40000",
                      "folder Share\\Other",
                      "file Share\\Other\\not wanted.bin 1000",
                  }));
  ASSERT_TRUE(alice.command("getfolder bob Share/Album", "queued folder Share\\Album"));
  for (int i = 0; i < 2; i++) ASSERT_TRUE(alice.expect("done "));
  for (const char* path : {"Album/01 intro.ogg", "Album/Bonus/02 live & loud.ogg"})
    EXPECT_EQ(readFile(alice.downloads() / path), readFile(share / path)) << path;
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_EQ(bob.quit(), 0);

  std::string aliceLog = readFile(alice.dataFolder() / "Log.txt");
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET file files.xml.bz2 0 -1|"), std::string::npos);
  // Each file by the hash the list gives it, checked against its leaves.
  std::string hash = tthOf(readFile(share / "Album" / "Bonus" / "02 live & loud.ogg"));
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET tthl TTH/" + hash + " 0 -1|"), std::string::npos);
  EXPECT_NE(aliceLog.find("PeerSending: $ADCGET file TTH/" + hash + " 0 -1|"), std::string::npos);
  EXPECT_EQ(aliceLog.find("Custom.Lst"), std::string::npos) << "the XML list goes first";
}

// A client that plays a peer without ADCGet (the hidden setting) and one
// with it: the XML list goes by "$Get files.xml.bz2$1" both ways, and files
// by "$Get".
TEST_F(TransferTest, TheXmlListGoesByGetBetweenAClientWithoutADCGetAndOneWith) {
  writeFile(share / "Docs" / "a.txt", randomBytes(5000, 91));
  fs::path aliceShare = scratch.path() / "Mine";
  writeFile(aliceShare / "b.txt", randomBytes(3000, 92));
  ASSERT_NO_FATAL_FAILURE(startBob());
  Peer alice(scratch.path() / "alice");
  writeFile(alice.dataFolder() / "VXSettings.config", "PeerWithoutADCGet: True\n");
  ASSERT_NO_FATAL_FAILURE(startAlice(alice));
  ASSERT_TRUE(alice.command("share " + aliceShare.string(), "shared Mine"));

  ASSERT_TRUE(alice.command("browse bob", "list bob ready"));
  ASSERT_TRUE(alice.command("getpath bob Share/Docs/a.txt", "queued bob Share\\Docs\\a.txt"));
  fs::path local = alice.downloads() / "a.txt";
  ASSERT_TRUE(alice.expect("done " + local.string()));
  EXPECT_EQ(readFile(local), readFile(share / "Docs" / "a.txt"));
  ASSERT_TRUE(bob.expect("join alice"));
  ASSERT_TRUE(bob.command("browse alice", "list alice ready"));
  ASSERT_TRUE(bob.send("browse alice"));
  ASSERT_TRUE(bob.expect("file Mine\\b.txt 3000"));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_EQ(bob.quit(), 0);

  std::string aliceLog = readFile(alice.dataFolder() / "Log.txt");
  std::string bobLog = readFile(bob.dataFolder() / "Log.txt");
  EXPECT_NE(aliceLog.find("PeerSending: $Supports MiniSlots XmlBZList TLS|"), std::string::npos);
  EXPECT_NE(aliceLog.find("PeerSending: $Get files.xml.bz2$1|"), std::string::npos);
  EXPECT_NE(aliceLog.find("PeerSending: $Get Share\\Docs\\a.txt$1|"), std::string::npos);
  EXPECT_NE(bobLog.find("PeerSending: $Get files.xml.bz2$1|"), std::string::npos);
  EXPECT_EQ(aliceLog.find("$ADCGET"), std::string::npos);
  EXPECT_EQ(bobLog.find("$ADCGET"), std::string::npos);
}

// Both want a file of the other when their one connection is made: the
// higher direction number downloads first, and the other's download follows
// at once on a new connection, not at the next download check.
TEST_F(TransferTest, TwoClientsThatBothWantToDownloadEachGetTheirFile) {
  writeFile(share / "from bob.bin", randomBytes(300000, 93));
  fs::path aliceShare = scratch.path() / "Mine";
  writeFile(aliceShare / "from alice.bin", randomBytes(200000, 94));
  ASSERT_NO_FATAL_FAILURE(startBob());
  Peer alice(scratch.path() / "alice");
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.command("share " + aliceShare.string(), "shared Mine"));
  // Queued before alice is on the hub: her login asks for the one
  // connection, over which both want to download.
  ASSERT_TRUE(alice.command("getpath bob Share/from bob.bin", "queued bob"));
  ASSERT_TRUE(bob.command("getpath alice Mine/from alice.bin", "queued alice"));
  ASSERT_TRUE(alice.connectTo(hub));
  ASSERT_TRUE(alice.expect("done " + (alice.downloads() / "from bob.bin").string()));
  ASSERT_TRUE(bob.expect("done " + (bob.downloads() / "from alice.bin").string()));
  EXPECT_EQ(readFile(alice.downloads() / "from bob.bin"), readFile(share / "from bob.bin"));
  EXPECT_EQ(readFile(bob.downloads() / "from alice.bin"), readFile(aliceShare / "from alice.bin"));
  EXPECT_EQ(alice.quit(), 0);
  EXPECT_EQ(bob.quit(), 0);
  std::string logs =
      readFile(alice.dataFolder() / "Log.txt") + readFile(bob.dataFolder() / "Log.txt");
  EXPECT_NE(logs.find("Asking again for a connection to "), std::string::npos);
}

}  // namespace
}  // namespace e2e
