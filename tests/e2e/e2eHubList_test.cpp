// The hub lists of vexlin-cli: the public list served by a local web
// server, fetched in the background, cached and sorted; the recent hubs
// that typed connections leave behind; favourites picked from a list.
#include "HttpResponder.h"
#include "e2eKit.h"

namespace e2e {
namespace {

// Served as UTF-8; the broken row has three fields and is skipped.
const std::string kPublished =
    "Big|big.example:411|Lots of chat|120|a|b|c|d|e\r\n"
    "Caf\xC3\xA9|cafe.example|Fran\xC3\xA7"
    "ais|9|||||\r\n"
    "broken|x|y\r\n"
    "Small|small.example:4111|Files|10|||||\r\n";

class CliHubListTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  bool startWith(const HttpResponder& server) {
    return peer.start("erin", {}, {"VEXLIN_PUBLIC_HUB_LIST_URL=" + server.base()});
  }

  std::vector<std::string> listLines(const std::string& command) {
    return peer.listing(command, "hublist ");
  }

  ScratchFolder scratch;
  Peer peer{scratch.path() / "erin"};
};

TEST_F(CliHubListTest, ThePublicListIsFetchedOnceCachedAndSorted) {
  HttpResponder server({{200, kPublished, "text/plain; charset=utf-8"},
                        {200, "Fresh|fresh.example|New|1|||||\r\n", "text/plain"}});
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(startWith(server));

  const std::vector<std::string> byUsers = {
      "fetching " + server.base() + "/PublicHubList.config",
      "hubrow 1 Big | big.example:411 | Lots of chat | 120",
      "hubrow 2 Small | small.example:4111 | Files | 10",
      "hubrow 3 Caf\xC3\xA9 | cafe.example | Fran\xC3\xA7"
      "ais | 9",
      "hublist public 3",
  };
  EXPECT_EQ(listLines("hublist public -sort users -desc"), byUsers);
  EXPECT_EQ(readFile(peer.dataFolder() / "Hub Lists" / "kovPublicHubs.config"),
            "Big|big.example:411|Lots of chat|120|a|b|c|d|e\r\n"
            "Caf\xE9|cafe.example|Fran\xE7"
            "ais|9|||||\r\n"
            "broken|x|y\r\n"
            "Small|small.example:4111|Files|10|||||\r\n");

  // From the cache now, sorted by name ignoring case.
  const std::vector<std::string> byName = {
      "hubrow 1 Big | big.example:411 | Lots of chat | 120",
      "hubrow 2 Caf\xC3\xA9 | cafe.example | Fran\xC3\xA7"
      "ais | 9",
      "hubrow 3 Small | small.example:4111 | Files | 10",
      "hublist public 3",
  };
  EXPECT_EQ(listLines("hublist -sort name"), byName);
  EXPECT_EQ(server.served(), 1);

  std::vector<std::string> fresh = listLines("refresh");
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(fresh[1], "hubrow 1 Fresh | fresh.example | New | 1");
  EXPECT_EQ(server.served(), 2);
  EXPECT_EQ(peer.quit(), 0);
}

// A failed fetch says so and writes no cache, so that the next try fetches.
TEST_F(CliHubListTest, AFailedFetchIsReportedAndTriedAgain) {
  HttpResponder server({{500, "broken", "text/plain"}, {200, kPublished, "text/plain"}});
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(startWith(server));
  std::vector<std::string> failed = listLines("hublist");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back(), "hublist public 0");
  std::string line;
  ASSERT_TRUE(peer.expect("error could not fetch ", &line));
  EXPECT_FALSE(fs::exists(peer.dataFolder() / "Hub Lists" / "kovPublicHubs.config"));
  EXPECT_EQ(listLines("hublist").back(), "hublist public 3");
  EXPECT_EQ(peer.quit(), 0);
}

// With no address the program says how to set one; the addresses set are
// tried in turn, the failures said, and the setting is kept for the next
// start.
TEST_F(CliHubListTest, TheAddressSettingIsTriedInTurnAndKept) {
  HttpResponder server({{200, kPublished, "text/plain; charset=utf-8"}});
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(peer.start("erin", {}, {"VEXLIN_PUBLIC_HUB_LIST_URL="}));
  EXPECT_EQ(listLines("hublist").back(), "hublist public 0");
  ASSERT_TRUE(peer.expect("note no public hub list address is set (set hublist ADDRESS...)"));

  const std::string refused = "http://127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  const std::string addresses = refused + "/a.xml.bz2, " + server.base();
  ASSERT_TRUE(peer.command("set hublist " + addresses, "set hublist " + addresses));
  ASSERT_TRUE(peer.expect("note the public hub list will be fetched from the new addresses"));
  std::vector<std::string> lines = listLines("hublist");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "fetching " + refused + "/a.xml.bz2 " + server.base() + "/PublicHubList.config");
  EXPECT_EQ(lines.back(), "hublist public 3");
  EXPECT_EQ(peer.quit(), 0);

  ASSERT_TRUE(peer.start("erin", {}, {"VEXLIN_PUBLIC_HUB_LIST_URL="}));
  ASSERT_TRUE(peer.command("settings", "setting hublist " + addresses));
  std::string line;
  ASSERT_TRUE(peer.command("set hublist " + refused, "set hublist " + refused));
  EXPECT_EQ(listLines("hublist").back(), "hublist public 0");
  ASSERT_TRUE(peer.expect("error could not fetch the public hub list: every address failed: " +
                              refused + "/PublicHubList.config: ",
                          &line));
  EXPECT_EQ(peer.quit(), 0);
}

// Typed connections go to the front of the recent list, a listed address
// with its name from the printed list; a row picked from a list becomes a
// favourite, again when picked again. Both lists are files of the profile.
TEST_F(CliHubListTest, ConnectionsAreRecentAndPickedHubsFavorites) {
  // Loopback addresses where nothing listens: the sessions fail at once.
  const std::string listed = "127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  const std::string typed = "127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  HttpResponder server({{200, "Big|" + listed + "|Lots of chat|120|a|b|c|d|e\r\n", "text/plain"}});
  ASSERT_TRUE(server.listening());
  ASSERT_TRUE(startWith(server));
  ASSERT_EQ(listLines("hublist").back(), "hublist public 1");
  ASSERT_TRUE(peer.command("connect " + typed,
                           "disconnected " + typed + " (could not connect: Connection refused)"));
  ASSERT_TRUE(peer.command("connect " + listed, "disconnected " + listed));
  const std::vector<std::string> recent = {
      "hubrow 1 Big | " + listed + " | Lots of chat | 120",
      "hubrow 2 ??? | " + typed + " | " + typed + " | -",
      "hublist recent 2",
  };
  EXPECT_EQ(listLines("hublist recent"), recent);

  ASSERT_TRUE(peer.command("favorite 2", "favorite 2"));
  ASSERT_TRUE(peer.command("favorite 2", "favorite 2"));
  const std::vector<std::string> twice = {
      "hubrow 1 ??? | " + typed + " | " + typed + " | -",
      "hubrow 2 ??? | " + typed + " | " + typed + " | -",
      "hublist favorite 2",
  };
  EXPECT_EQ(listLines("hublist favorite"), twice);
  EXPECT_EQ(peer.quit(), 0);
  EXPECT_EQ(
      readFile(peer.dataFolder() / "Hub Lists" / "RecentHubs.config"),
      "Big|" + listed + "|Lots of chat|120|||||\r\n???|" + typed + "|" + typed + "||||||\r\n");
}

}  // namespace
}  // namespace e2e
