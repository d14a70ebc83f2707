// Encrypted hubs: vexlin-cli reaches the test hub with --tls over
// vxhubs:// (or a scheme of "tlslinkschemes"), logs in, chats, searches and
// downloads from another client there; a keyprint in the address must match
// the hub's certificate, and without one the first certificate seen is
// remembered and a changed one refused until "trust" accepts it.
#include <sys/stat.h>

#include "e2eKit.h"

namespace e2e {
namespace {

// The keyprint of a PEM certificate, worked out by openssl and a base32 of
// our own, apart from the program's.
std::string keyprintOf(const std::string& certificate) {
  ChildProcess digest;
  if (!digest.start("/bin/sh", {"-c", "openssl x509 -in '" + certificate +
                                          "' -noout -fingerprint -sha256 | sed 's/.*=//; s/://g'"}))
    return "";
  std::string hex;
  if (!digest.readLine(hex, kWaitMs) || digest.waitExit(kWaitMs) != 0 || hex.size() != 64)
    return "";
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string text = "SHA256/";
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      text += alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) text += alphabet[(buffer << (5 - bits)) & 31];
  return text;
}

class TlsHubTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch.path().empty());
    ASSERT_TRUE(makeCertificate("first"));
    ASSERT_TRUE(makeCertificate("second"));
  }

  bool makeCertificate(const std::string& name) {
    ChildProcess make;
    std::string base = (scratch.path() / name).string();
    return make.start("/usr/bin/openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                       "-nodes", "-days", "2", "-subj", "/CN=hub", "-keyout", base + ".key", "-out",
                       base + ".pem"}) &&
           make.waitExit(20000) == 0;
  }

  // The hub over TLS with the named certificate, on the given port or a free one.
  bool startTlsHub(Hub& hub, const std::string& name, int port = 0) {
    std::string base = (scratch.path() / name).string();
    return hub.start({"--tls", base + ".pem", base + ".key"}, port);
  }

  std::string keyprintOfCertificate(const std::string& name) {
    return keyprintOf((scratch.path() / (name + ".pem")).string());
  }

  static std::string secure(const Hub& hub) { return "vxhubs://" + hub.address(); }

  ScratchFolder scratch;
  Hub hub;
  Peer alice{scratch.path() / "alice"};
};

TEST_F(TlsHubTest, LogsInChatsSearchesAndDownloadsOnAnEncryptedHub) {
  ASSERT_TRUE(startTlsHub(hub, "first"));
  fs::path share = scratch.path() / "Share";
  writeFile(share / "gamma tune.ogg", randomBytes(60000, 7));
  Peer bob{scratch.path() / "bob"};
  ASSERT_TRUE(bob.start("bob"));
  ASSERT_TRUE(bob.command("share " + share.string(), "shared Share"));
  std::string line;
  ASSERT_TRUE(bob.send("connect " + secure(hub)));
  ASSERT_TRUE(bob.expect("hubkeyprint ", &line));
  EXPECT_EQ(line, "hubkeyprint " + secure(hub) + " " + keyprintOfCertificate("first"));
  ASSERT_TRUE(bob.expect("loggedin bob"));

  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.command("connect " + secure(hub), "loggedin alice"));
  ASSERT_TRUE(alice.expect("join bob"));
  ASSERT_TRUE(alice.command("say hello over tls", "chat alice hello over tls"));
  ASSERT_TRUE(bob.expect("chat alice hello over tls"));

  ASSERT_TRUE(alice.command("search gamma", "result 1 bob Share\\gamma tune.ogg 60000"));
  ASSERT_TRUE(alice.send("get 1"));
  ASSERT_TRUE(alice.expect("done ", &line));
  EXPECT_EQ(readFile(alice.downloads() / "gamma tune.ogg"), readFile(share / "gamma tune.ogg"));

  // The first certificate seen is remembered, in a file only we can read.
  struct stat store;
  ASSERT_EQ(stat((alice.dataFolder() / "VXHubKeyprints.config").c_str(), &store), 0);
  EXPECT_EQ(store.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(alice.dataFolder() / "VXHubKeyprints.config"),
            secure(hub) + " " + keyprintOfCertificate("first") + "\n");
}

// A wrong keyprint is refused once, without a retry; the right one, in
// either spelling of the query and in any case, lets the login through.
TEST_F(TlsHubTest, AKeyprintInTheAddressMustMatchTheHubsCertificate) {
  ASSERT_TRUE(startTlsHub(hub, "first"));
  ASSERT_TRUE(alice.start("alice"));
  std::string right = keyprintOfCertificate("first");
  std::string wrong = keyprintOfCertificate("second");
  std::string line;
  ASSERT_TRUE(alice.command("connect " + secure(hub) + "/?kp=" + wrong, "error ", &line));
  EXPECT_EQ(line, "error " + secure(hub) + "/?kp=" + wrong +
                      ": The hub's certificate does not match the keyprint in its address "
                      "(possible man-in-the-middle)");
  ASSERT_TRUE(alice.expect("disconnected "));
  // No reconnect was scheduled before the answer.
  std::vector<std::string> after = alice.listing("hubs", "hubs ");
  for (const std::string& each : after) EXPECT_EQ(each.find("reconnecting"), std::string::npos);
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after[0].find(" disconnected "), std::string::npos) << after[0];

  for (const std::string& query : {"/?kp=" + right, "?kp=" + right}) {
    ASSERT_TRUE(alice.command("connect " + secure(hub) + query, "loggedin alice")) << query;
    ASSERT_TRUE(alice.command("disconnect", "closed "));
  }
  std::string lower = right;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(alice.command("connect " + secure(hub) + "/?kp=" + lower, "loggedin alice"));
  // A keyprint given is not remembered as a first sight.
  EXPECT_FALSE(fs::exists(alice.dataFolder() / "VXHubKeyprints.config"));
}

// The hub comes back on its port with another certificate: refused, with
// both keyprints and the command that accepts it, until "trust".
TEST_F(TlsHubTest, AChangedCertificateIsRefusedUntilTrusted) {
  ASSERT_TRUE(startTlsHub(hub, "first"));
  ASSERT_TRUE(alice.start("alice"));
  ASSERT_TRUE(alice.command("connect " + secure(hub), "loggedin alice"));
  int port = hub.port();
  hub.stop();
  std::string line;
  ASSERT_TRUE(alice.expect("error ", &line));
  EXPECT_EQ(line, "error " + secure(hub) + ": The hub closed the connection");
  Hub again;
  ASSERT_TRUE(startTlsHub(again, "second", port));
  std::string first = keyprintOfCertificate("first");
  std::string second = keyprintOfCertificate("second");
  ASSERT_TRUE(alice.command("reconnect", "the hub's certificate changed", &line));
  EXPECT_EQ(line, "error " + secure(again) + ": the hub's certificate changed from " + first +
                      " to " + second + "; \"trust 1\" accepts it");
  ASSERT_TRUE(alice.command("say anyone", "error ", &line));
  EXPECT_EQ(line, "error not connected to " + secure(again));
  ASSERT_TRUE(alice.command("trust", "trusted ", &line));
  EXPECT_EQ(line, "trusted " + secure(again) + " " + second);
  ASSERT_TRUE(alice.expect("loggedin alice"));
  EXPECT_EQ(readFile(alice.dataFolder() / "VXHubKeyprints.config"),
            secure(again) + " " + second + "\n");
  ASSERT_TRUE(alice.command("trust", "error ", &line));
  EXPECT_EQ(line, "error no hub showed a changed certificate");
}

// A plain hub answers a ClientHello with its lock: the handshake fails
// with OpenSSL's reason, and a hub never reached is not tried again.
TEST_F(TlsHubTest, APlainHubReachedOverTlsGivesTheHandshakeError) {
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(alice.start("alice"));
  std::string line;
  ASSERT_TRUE(alice.command("connect " + secure(hub), "error ", &line));
  EXPECT_EQ(line.find("error " + secure(hub) + ": TLS handshake failed: "), 0u) << line;
  EXPECT_GT(line.size(), ("error " + secure(hub) + ": TLS handshake failed: ").size());
  ASSERT_TRUE(alice.expect("disconnected ", &line));
  EXPECT_NE(line.find("(could not connect: TLS handshake failed: "), std::string::npos) << line;
  std::vector<std::string> after = alice.listing("hubs", "hubs ");
  for (const std::string& each : after) EXPECT_EQ(each.find("reconnecting"), std::string::npos);
}

// A hub's move order to an encrypted hub is followed over TLS, with the
// keyprint the order names.
TEST_F(TlsHubTest, ARedirectToAnEncryptedHubGoesOverTls) {
  ASSERT_TRUE(startTlsHub(hub, "first"));
  std::string target = secure(hub) + "/?kp=" + keyprintOfCertificate("first");
  Hub mover;
  ASSERT_TRUE(mover.start({"--redirect", target}));
  ASSERT_TRUE(alice.start("alice"));
  std::string line;
  ASSERT_TRUE(alice.command("connect " + mover.address(), "hubkeyprint ", &line));
  EXPECT_EQ(line, "hubkeyprint " + target + " " + keyprintOfCertificate("first"));
  ASSERT_TRUE(alice.expect("loggedin alice"));
  std::vector<std::string> sessions = alice.listing("hubs", "hubs ");
  ASSERT_FALSE(sessions.empty());
  EXPECT_NE(sessions[0].find(" " + target + " "), std::string::npos) << sessions[0];
}

// A network's own scheme of encrypted hubs goes over TLS as vxhubs:// does,
// and the typed address joins the recent hubs with its scheme and keyprint,
// which a favourite keeps across launches.
TEST_F(TlsHubTest, ATlsLinkSchemeGoesOverTlsAndFavouritesKeepTheScheme) {
  ASSERT_TRUE(startTlsHub(hub, "first"));
  ASSERT_TRUE(alice.start("alice"));
  std::string line;
  ASSERT_TRUE(alice.command("connect abchubs://" + hub.address(), "error ", &line));
  EXPECT_EQ(line, "error not an address or hub link: abchubs://" + hub.address());
  ASSERT_TRUE(alice.command("set tlslinkschemes abchubs", "set tlslinkschemes"));
  ASSERT_TRUE(alice.command("connect ABCHUBS://" + hub.address(), "hubkeyprint ", &line));
  EXPECT_EQ(line, "hubkeyprint " + secure(hub) + " " + keyprintOfCertificate("first"));
  ASSERT_TRUE(alice.expect("loggedin alice"));
  ASSERT_TRUE(alice.command("disconnect", "closed "));

  std::string pinned = secure(hub) + "/?kp=" + keyprintOfCertificate("first");
  ASSERT_TRUE(alice.command("connect " + pinned, "loggedin alice"));
  ASSERT_TRUE(alice.command("hublist recent", "hublist recent "));
  ASSERT_TRUE(alice.command("favorite 1", "favorite 1"));
  EXPECT_EQ(alice.quit(), 0);

  Peer later{alice.profile()};
  ASSERT_TRUE(later.start(""));
  std::vector<std::string> favourites = later.listing("hublist favorite", "hublist ");
  bool kept = false;
  for (const std::string& each : favourites) kept = kept || each.find(pinned) != std::string::npos;
  EXPECT_TRUE(kept) << favourites.front();
  EXPECT_EQ(later.quit(), 0);
}

}  // namespace
}  // namespace e2e
