/*
 * Feeds the last field of a search result to vxResultHub and checks how it is split into a hub
 * name or a hash, and the address in the closing parentheses.
 */
#include "vxResultHub.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHash = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

TEST(vxResultHub, SplitsNameOrHashFromTheAddress) {
  struct Case {
    std::string field;
    std::string name;
    const char* address;
    const char* hash;
  };
  // The prefix "TTH:" alone decides that there is no hub name, and only in capitals: with "tth:"
  // the text stays a name. A hash needs 39 characters of base32, which has no 1. Parentheses count
  // as an address only at the very end.
  const Case cases[] = {
      {"Loop Hub (127.0.0.1:4111)", "Loop Hub", "127.0.0.1:4111", ""},
      {"My (best) hub (192.0.2.1:411)", "My (best) hub", "192.0.2.1:411", ""},
      {"TTH:" + kHash + " (127.0.0.1:4111)", "", "127.0.0.1:4111", kHash.c_str()},
      {"TTH:" + kHash, "", "", kHash.c_str()},
      // A hash of the wrong length or alphabet is kept out, but the field
      // still names no hub.
      {"TTH:" + kHash.substr(1) + " (127.0.0.1:1)", "", "127.0.0.1:1", ""},
      {"TTH:" + kHash + "A (127.0.0.1:1)", "", "127.0.0.1:1", ""},
      {"TTH:lwpnacqdbzryxw3vhjvcj64qbznghohhhzwclnq (h:1)", "", "h:1", ""},
      {"TTH:" + kHash.substr(0, 38) + "1 (h:1)", "", "h:1", ""},
      {"tth:" + kHash + " (h:1)", "tth:" + kHash, "h:1", ""},
      {"Plain Hub", "Plain Hub", "", ""},
      {"Hub (unclosed", "Hub (unclosed", "", ""},
      {"Hub (127.0.0.1:411) trailing", "Hub (127.0.0.1:411) trailing", "", ""},
      {" ()", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    vxResultHub hub(c.field.c_str());
    EXPECT_EQ(hub.name(), c.name);
    EXPECT_STREQ(hub.address(), c.address);
    EXPECT_STREQ(hub.hash(), c.hash);
  }
}

}  // namespace
