/*
 * Reads requests to connect and the infos of a peer handshake from wire lines, and composes such
 * lines in turn. A line goes through parsed() into a message, which read() either turns into
 * fields or refuses; in the other direction a composed message is compared as a whole line,
 * closing line feed included. An answer or a refusal is made from the request object that took in
 * the DRCM, so read() has to succeed before answer() or unsupported() is called.
 */
#include "vxAdcConnectRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AdcTestLines.h"
#include "kovOwned.h"
#include "vxAdcMessage.h"
#include "vxAdcPeerInfo.h"

namespace {

using adcTest::parsed;
using adcTest::lineOf;
using adcTest::kOurCid;


TEST(vxAdcConnectRequest, ReadsEachProtocolSpelling) {
  using P = vxAdcConnectRequest::Protocol;
  struct Case {
    const char* wire;
    P protocol;
    int port;
  };
  // A DRCM has no port field, so its port reads as 0 and 4711 is its token. An unfamiliar version
  // such as ADC/2.0 still reads, as P::unknown, with its port kept.
  const Case cases[] = {
      {"DCTM BCDE AAAB ADC/1.0 3000 4711", P::plain, 3000},
      // Deployed clients send ADCS/0.10, the extension's text ADCS/1.0.
      {"DCTM BCDE AAAB ADCS/0.10 3001 4711", P::tls, 3001},
      {"DCTM BCDE AAAB ADCS/1.0 3001 4711", P::tls, 3001},
      {"DCTM BCDE AAAB ADC/2.0 65535 4711", P::unknown, 65535},
      {"DRCM BCDE AAAB ADCS/0.10 4711", P::tls, 0},
  };
  for (const Case& c : cases) {
    vxAdcConnectRequest request;
    ASSERT_TRUE(request.read(*parsed(c.wire))) << c.wire;
    EXPECT_EQ(request.getProtocol(), c.protocol) << c.wire;
    EXPECT_EQ(request.getPort(), c.port) << c.wire;
    EXPECT_STREQ(request.getToken(), "4711");
  }
  // The ports are just outside 1 to 65535, negative, or followed by a letter; the last token is 65
  // characters long. These lines are all well-formed messages, so the refusal comes from read()
  // and not from the parser.
  for (const char* bad : {"DCTM BCDE AAAB ADC/1.0 0 1", "DCTM BCDE AAAB ADC/1.0 65536 1",
                          "DCTM BCDE AAAB ADC/1.0 -1 1", "DCTM BCDE AAAB ADC/1.0 30x 1",
                          "DRCM BCDE AAAB ADC/1.0 "
                          "12345678901234567890123456789012345678901234567890123456789012345"}) {
    vxAdcConnectRequest request;
    EXPECT_FALSE(request.read(*parsed(bad))) << bad;
  }
}

TEST(vxAdcConnectRequest, ComposesRequestsAndAnswers) {
  EXPECT_EQ(lineOf(vxAdcConnectRequest::connectToMe(
                "AAAB", "BCDE", vxAdcConnectRequest::protocolFor(false), 3000, "4711")),
            "DCTM AAAB BCDE ADC/1.0 3000 4711\n");
  EXPECT_EQ(lineOf(vxAdcConnectRequest::reverseConnect(
                "AAAB", "BCDE", vxAdcConnectRequest::protocolFor(true), "4712")),
            "DRCM AAAB BCDE ADCS/0.10 4712\n");
  // An answer to an RCM copies its protocol and token verbatim.
  vxAdcConnectRequest reverse;
  // The text ADCS/1.0 differs from the ADCS/0.10 that protocolFor(true) writes, so the answer
  // below shows that the request's own spelling was kept.
  ASSERT_TRUE(reverse.read(*parsed("DRCM BCDE AAAB ADCS/1.0 tok")));
  EXPECT_EQ(lineOf(reverse.answer("AAAB", "BCDE", 3001)), "DCTM AAAB BCDE ADCS/1.0 3001 tok\n");
  vxAdcConnectRequest unknown;
  // An unknown protocol must not make read() fail: the refusal has to quote the token (TO) and the
  // protocol (PR) back to the asker.
  ASSERT_TRUE(unknown.read(*parsed("DRCM BCDE AAAB XYZ/9 tok")));
  EXPECT_EQ(lineOf(unknown.unsupported("AAAB", "BCDE")),
            "DSTA AAAB BCDE 141 Transfer\\sprotocol\\sunsupported TOtok PRXYZ/9\n");
}

TEST(vxAdcPeerInfo, TheHandshakeInfos) {
  // The connecting side names the token; the listening side need not.
  EXPECT_EQ(lineOf(vxAdcPeerInfo::compose(kOurCid, "4711", false)),
            std::string("CINF ID") + kOurCid + " TO4711\n");
  EXPECT_EQ(lineOf(vxAdcPeerInfo::compose(kOurCid, nullptr, false)),
            std::string("CINF ID") + kOurCid + "\n");
  // The last argument adds PM1, the field that isChatLink() reads back below.
  EXPECT_EQ(lineOf(vxAdcPeerInfo::compose(kOurCid, "9", true)),
            std::string("CINF ID") + kOurCid + " TO9 PM1\n");

  vxAdcPeerInfo info;
  ASSERT_TRUE(info.read(*parsed(std::string("CINF ID") + kOurCid + " TO4711 PM1 VE1")));
  EXPECT_STREQ(info.getCid(), kOurCid);
  EXPECT_STREQ(info.getToken(), "4711");
  EXPECT_TRUE(info.isChatLink());
  vxAdcPeerInfo listening;
  ASSERT_TRUE(listening.read(*parsed("CINF IDGLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI")));
  // Without a TO field the token is an empty string, not a null pointer.
  EXPECT_STREQ(listening.getToken(), "");
  EXPECT_FALSE(listening.isChatLink());
  for (const char* bad : {"CINF TO4711", "CINF ID", "CINF IDw6ai TO1"}) {
    vxAdcPeerInfo refused;
    EXPECT_FALSE(refused.read(*parsed(bad))) << bad;
  }
}

}  // namespace
