#include "vxHubAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a person may type, read once: the host, the port (411 unless one is
// given) and the text shown for it, or no address at all.
TEST(vxHubAddress, TypedTextsAndLinksAreReadOnce) {
  struct Case {
    const char* typed;
    bool valid;
    const char* host;
    unsigned short port;
    const char* shown;
  };
  const Case cases[] = {
      {"hub.example", true, "hub.example", 411, "hub.example"},
      {"hub.example:4111", true, "hub.example", 4111, "hub.example:4111"},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535, "127.0.0.1:65535"},
      {"vxhub://hub.example:4111/", true, "hub.example", 4111, "hub.example:4111"},
      {"VXHUB://hub.example/alice/Music/song.mp3", true, "hub.example", 411, "hub.example"},
      {"", false, "", 0, ""},
      {":411", false, "", 0, ""},
      {"hub.example:", false, "", 0, ""},
      {"hub.example:0", false, "", 0, ""},
      {"hub.example:65536", false, "", 0, ""},
      {"hub.example:41a", false, "", 0, ""},
      {"hub.example:411:1", false, "", 0, ""},
      {"my hub", false, "", 0, ""},
      {"hub.example/alice", false, "", 0, ""},
      {"hub|$Kick", false, "", 0, ""},
      {"vxhub:hub.example", false, "", 0, ""},
      {"vxhub://hub.example:99999/", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    vxHubAddress address("untouched", 1, true);
    ASSERT_EQ(vxHubAddress::parse(c.typed, &address), c.valid);
    if (!c.valid) {
      EXPECT_EQ(address.host(), "untouched");
      continue;
    }
    EXPECT_EQ(address.host(), c.host);
    EXPECT_EQ(address.port(), c.port);
    EXPECT_EQ(address.text(), c.shown);
  }
}

// "hub" and "hub:411" are one hub, the way two tabs tell that they share
// one; a hub's own text is read as the hub connection reads it.
TEST(vxHubAddress, OneHubWhateverItsTextAndAHubsTextAsTheConnectionReadsIt) {
  vxHubAddress bare, full, other;
  ASSERT_TRUE(vxHubAddress::parse("hub", &bare));
  ASSERT_TRUE(vxHubAddress::parse("hub:411", &full));
  ASSERT_TRUE(vxHubAddress::parse("hub:412", &other));
  EXPECT_TRUE(bare.sameHub(full));
  EXPECT_FALSE(bare.sameHub(other));
  EXPECT_EQ(bare.hostAndPort(), "hub:411");

  vxHubAddress moved = vxHubAddress::fromHubText("10.0.0.2:4111");
  EXPECT_EQ(moved.text(), "10.0.0.2:4111");
  EXPECT_EQ(vxHubAddress::fromHubText("10.0.0.2").text(), "10.0.0.2");
  EXPECT_EQ(vxHubAddress::fromHubText("10.0.0.2").port(), 411);
  EXPECT_EQ(vxHubAddress::fromHubText("10.0.0.2:x").port(), 0);
}

// The newer protocol's hubs have no usual port: adc:// and adcs:// need one,
// and are other hubs than the same host and port of our protocol.
TEST(vxHubAddress, NewerProtocolAddressesNeedAPortAndKeepTheirScheme) {
  struct Case {
    const char* typed;
    bool valid;
    bool tls;
    const char* host;
    unsigned short port;
  } cases[] = {
      {"adc://127.0.0.1:1511", true, false, "127.0.0.1", 1511},
      {"ADCS://hub.example:1511/", true, true, "hub.example", 1511},
      {"adc://hub.example", false, false, "", 0},
      {"adc://hub.example:", false, false, "", 0},
      {"adc://:1511", false, false, "", 0},
      {"adc://hub:70000", false, false, "", 0},
      {"adc://", false, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    vxHubAddress address;
    ASSERT_EQ(vxHubAddress::parse(c.typed, &address), c.valid);
    if (!c.valid) {
      EXPECT_TRUE(address.empty());
      continue;
    }
    EXPECT_TRUE(address.isNewerProtocol());
    EXPECT_EQ(address.usesTls(), c.tls);
    EXPECT_EQ(address.host(), c.host);
    EXPECT_EQ(address.port(), c.port);
  }
  vxHubAddress adc, older;
  ASSERT_TRUE(vxHubAddress::parse("adc://hub:1511", &adc));
  ASSERT_TRUE(vxHubAddress::parse("hub:1511", &older));
  EXPECT_EQ(adc.text(), "adc://hub:1511");
  EXPECT_FALSE(adc.sameHub(older));
  EXPECT_FALSE(older.isNewerProtocol());
}

}  // namespace
