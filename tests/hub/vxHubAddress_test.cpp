/*
 * Checks how hub addresses are read from typed text, links and hub messages, and how they are
 * written back. Most tests walk a table of inputs, parse each into an address and compare host,
 * port, encryption and shown text, or expect a refusal. Two more relations are covered: which
 * addresses count as the same hub, and that shown text parses again to the same text. One test
 * creates the global preferences, because extra link schemes come from there, and clears them
 * again at its end.
 */
#include "vxHubAddress.h"

#include <gtest/gtest.h>

#include <string>

#include "ScratchHome.h"
#include "kovPreferences.h"
#include "vxSettingsKeys.h"

namespace {

// The prefix "SHA256/" is 7 characters and the base32 digest 52, since 256 bits at 5 bits a
// character round up to 52. The rows below cut at 7 and 58 of these 59 characters.
const std::string kKeyprint = "SHA256/JOYIV3RG4QPRTBUFJYN2GNP47VFEBFNHTNO5UVPAHXZ7RKHU3X7A";

// An encrypted hub's address carries its scheme and an optional keyprint,
// shown (and stored in the hub lists) in one spelling that reads back the
// same; a plain address stays as it was.
TEST(vxHubAddress, EncryptedHubsKeepTheirSchemeAndKeyprint) {
  const std::string lower = "sha256/joyiv3rg4qprtbufjyn2gnp47vfebfnhtno5uvpahxz7rkhu3x7a";
  struct Case {
    std::string typed;
    bool valid;
    unsigned short port;
    std::string keyprint;
    std::string shown;
  };
  // Port 411 is implied and left out of the shown text, as are a trailing slash and a path such as
  // "/alice". A keyprint is accepted with or without the slash before "?", in either case, and is
  // shown in upper case after "/?kp=". The refused rows hold a digest that is too short, one
  // ending in "1", which is no base32 character, another hash name, a keyprint on a plain scheme,
  // a missing "//" and a missing host.
  const Case cases[] = {
      {"vxhubs://hub.example", true, 411, "", "vxhubs://hub.example"},
      {"VXHUBS://hub.example:4111/", true, 4111, "", "vxhubs://hub.example:4111"},
      {"vxhubs://hub.example:4111/?kp=" + kKeyprint, true, 4111, kKeyprint,
       "vxhubs://hub.example:4111/?kp=" + kKeyprint},
      {"vxhubs://hub.example?kp=" + lower, true, 411, kKeyprint,
       "vxhubs://hub.example/?kp=" + kKeyprint},
      {"vxhubs://hub.example/alice?kp=" + kKeyprint, true, 411, kKeyprint,
       "vxhubs://hub.example/?kp=" + kKeyprint},
      {"vxhubs://hub.example/?kp=SHA256/TOOSHORT", false, 0, "", ""},
      {"vxhubs://hub.example/?kp=" + kKeyprint.substr(0, 58) + "1", false, 0, "", ""},
      {"vxhubs://hub.example/?kp=MD5/" + kKeyprint.substr(7), false, 0, "", ""},
      {"vxhub://hub.example/?kp=" + kKeyprint, false, 0, "", ""},
      {"vxhubs:hub.example", false, 0, "", ""},
      {"vxhubs://", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    vxHubAddress address;
    ASSERT_EQ(vxHubAddress::parse(c.typed.c_str(), &address), c.valid);
    // A refused row has no address to compare, so its remaining columns are only fillers.
    if (!c.valid) continue;
    EXPECT_TRUE(address.isTls());
    EXPECT_EQ(address.host(), "hub.example");
    EXPECT_EQ(address.port(), c.port);
    EXPECT_EQ(address.keyprint(), c.keyprint);
    EXPECT_EQ(address.text(), c.shown);
    // The shown text is a fixed point: parsing it and writing it again changes nothing, even where
    // the typed form differed.
    vxHubAddress again;
    ASSERT_TRUE(vxHubAddress::parse(address.text().c_str(), &again));
    EXPECT_EQ(again.text(), address.text());
    EXPECT_EQ(again.endpoint(), "vxhubs://hub.example:" + std::to_string(c.port));
  }
  vxHubAddress plain, secure;
  ASSERT_TRUE(vxHubAddress::parse("hub.example", &plain));
  ASSERT_TRUE(vxHubAddress::parse("vxhubs://hub.example:411", &secure));
  EXPECT_FALSE(plain.isTls());
  EXPECT_EQ(plain.endpoint(), "hub.example:411");
  // Host and port are equal here, so the encryption alone makes these two different hubs.
  EXPECT_FALSE(plain.sameHub(secure));
}

// The network's own schemes of encrypted hubs read as vxhubs:// does; a
// plain scheme of NetLinkSchemes stays plain.
TEST(vxHubAddress, TlsSchemesFromTheSettingsAreEncryptedHubs) {
  ScratchHome home;
  ASSERT_TRUE(home.enter("vxHubAddress_tls"));
  ASSERT_EQ(vxPrefs, nullptr);
  vxPrefs = new kovPreferences((home.path() + "/settings").c_str(), nullptr);
  vxHubAddress address;
  // Before the setting is written the scheme is unknown and the link is refused, which shows that
  // the later success comes from the setting.
  EXPECT_FALSE(vxHubAddress::parse("abchubs://hub:4111", &address));
  vxPrefs->setString(vxSettings::NetTlsLinkSchemes, " abchubs, XYZS ");
  vxPrefs->setString(vxSettings::NetLinkSchemes, "abchub");
  const struct {
    const char* typed;
    bool tls;
  } cases[] = {{"ABCHUBS://hub:4111", true},
               {"xyzs://hub:4111/bob", true},
               {"abchub://hub:4111", false},
               {"vxhub://hub:4111", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(vxHubAddress::parse(c.typed, &address));
    EXPECT_EQ(address.isTls(), c.tls);
    EXPECT_EQ(address.text(), std::string(c.tls ? "vxhubs://" : "") + "hub:4111");
  }
  delete vxPrefs;
  // The pointer is global, and this test itself requires it to be null at the start, so it must
  // not be left dangling.
  vxPrefs = nullptr;
  home.leave();
}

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
    // Starts with recognisable values so that a refused text can be shown to leave the caller's
    // address as it was.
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
  // fromHubText returns an address instead of reporting failure, so an unreadable port shows up as
  // 0, a value parse refuses. Callers have to check for it.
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
    EXPECT_EQ(address.isTls(), c.tls);
    EXPECT_EQ(address.host(), c.host);
    EXPECT_EQ(address.port(), c.port);
  }
  vxHubAddress adc, older;
  ASSERT_TRUE(vxHubAddress::parse("adc://hub:1511", &adc));
  ASSERT_TRUE(vxHubAddress::parse("hub:1511", &older));
  EXPECT_EQ(adc.text(), "adc://hub:1511");
  // Both name host "hub" and port 1511; the protocol is part of a hub's identity, so they must not
  // be taken for one.
  EXPECT_FALSE(adc.sameHub(older));
  EXPECT_FALSE(older.isNewerProtocol());
}

}  // namespace
