#include "kovAddress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

TEST(kovAddress, ParsesHostAndPort) {
  struct Case {
    const char* text;
    unsigned short defaultPort;
    const char* host;
    unsigned short port;
    const char* asText;
  };
  const Case cases[] = {
      {"hub:411", 9, "hub", 411, "hub:411"},
      {"hub", 9, "hub", 9, "hub:9"},
      {"hub:", 9, "hub", 0, "hub:0"},
      {"hub:70000", 9, "hub", 70000 & 0xFFFF, "hub:4464"},
      {"hub:65535", 9, "hub", 65535, "hub:65535"},
      {"hub:411x", 9, "hub", 411, "hub:411"},
      {"hub:abc", 9, "hub", 0, "hub:0"},
      {"127.0.0.1:1412", 411, "127.0.0.1", 1412, "127.0.0.1:1412"},
      {"a:1:2", 9, "a", 1, "a:1"},  // only the first colon splits
      {":411", 9, "", 411, ":411"},
      {"", 411, "", 411, ":411"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kovAddress address(c.text, c.defaultPort);
    EXPECT_STREQ(address.host(), c.host);
    EXPECT_EQ(address.port(), c.port);
    EXPECT_STREQ(address.toString(), c.asText);
  }
}

TEST(kovAddress, CopiesAreIndependent) {
  kovAddress* original = new kovAddress("hub.example:411", 0);
  kovAddress copy(*original);
  kovAddress assigned("other", 1);
  assigned = *original;
  EXPECT_NE(copy.host(), original->host());
  delete original;
  EXPECT_STREQ(copy.host(), "hub.example");
  EXPECT_EQ(copy.port(), 411);
  EXPECT_STREQ(copy.toString(), "hub.example:411");
  EXPECT_STREQ(assigned.toString(), "hub.example:411");
  assigned = assigned;
  EXPECT_STREQ(assigned.toString(), "hub.example:411");
}

TEST(kovSerializeable, BaseTextNamesTheObjectAddress) {
  kovSerializeable object;
  char expected[30];
  snprintf(expected, sizeof expected, "kovObject at 0x%8x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&object)));
  EXPECT_STREQ(object.toString(), expected);
  kovSerializeable copy(object);
  EXPECT_STRNE(copy.toString(), object.toString());
  EXPECT_EQ(strncmp(copy.toString(), "kovObject at 0x", 15), 0);
}
