// The client side of a hub of the newer protocol against a scripted hub that
// sends the reference's lines byte for byte: the login with its exact BINF,
// the password answer, the user list up to our own INF, status codes, QUI,
// chat and private messages both ways, and INF updates both ways.
#include "vxAdcHubConnection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackPort.h"
#include "RecordingHubHandler.h"
#include "ScratchHome.h"
#include "kovPreferences.h"
#include "vxAdcIdentity.h"
#include "vxAdcPassword.h"
#include "vxFolders.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// The reference's identity: this PID hashes to this CID.
constexpr char kPid[] = "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFY";
constexpr char kCid[] = "W6AIUW3CLDF6OGHNVE4JPDDJ2P74IWRCF2O36TA";

// Our login INF as a passive client with the fixture's user: ID and PD,
// then the fields in their fixed order, I4 0.0.0.0 for the hub to fill in.
const std::string kLoginInf = std::string("BINF AAAB ID") + kCid + " PD" + kPid +
                              " NIvexlin_user DEa\\sdesc SL3 FS3 SS1234 SF0 HN1 HR0 HO0"
                              " VE0.1 APVexlin I40.0.0.0\n";

class AdcHubConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxAdcHubConnection_test"));
    vxPrefs = new kovPreferences((home_.path() + "/settings").c_str(), nullptr);
    vxPrefs->setBool(vxSettings::ActiveMode, false);
    vxPrefs->setInt(vxSettings::maxUploads, 3);
    std::filesystem::create_directories(supportDir);
    std::ofstream(std::string(supportDir) + vxAdcIdentity::kFileName) << kPid << "\n";
    vxUser own("vexlin_user");
    own.setDescription("a desc");
    own.setEmail("");
    own.setSharedBytes(1234);
    hub_ = new vxAdcHubConnection(&recorder_, &own, nullptr);
    recorder_.connection = hub_;
  }

  void TearDown() override {
    if (peerFd_ >= 0) close(peerFd_);
    if (listenFd_ >= 0) close(listenFd_);
    delete hub_;
    delete vxPrefs;
    vxPrefs = nullptr;
    home_.leave();
  }

  // Connects to the scripted hub and takes the client's HSUP.
  void connectHub() {
    unsigned short port = 0;
    listenFd_ = openLoopbackPort(1, &port);
    ASSERT_GE(listenFd_, 0);
    hub_->connect("127.0.0.1", port);
    ASSERT_TRUE(pumpUntil([this] { return hub_->isConnected(); }));
    peerFd_ = accept(listenFd_, nullptr, nullptr);
    ASSERT_GE(peerFd_, 0);
    ASSERT_EQ(fcntl(peerFd_, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(take(1), (Lines{"HSUP ADBASE ADTIGR\n"}));
  }

  // The reference's login up to our own INF coming back; one user before us.
  void logIn() {
    ASSERT_NO_FATAL_FAILURE(connectHub());
    EXPECT_EQ(exchange("ISUP ADBASE ADTIGR ADUCM0 ADUCMD ADBLOM\nISID AAAB\n", 1),
              (Lines{kLoginInf}));
    exchange(
        "BINF BCDE IDGLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI NIsomeone I4203.0.113.7 U46000 "
        "SUTCP4,UDP4,ADC0 SS1234567 SF42 SL2\n"
        "BINF AAAB ID" +
            std::string(kCid) + " NIvexlin_user I4198.51.100.9\n",
        0);
    ASSERT_TRUE(hub_->isOnline("someone"));
    recorder_.events.clear();
  }

  template <typename Done>
  bool pumpUntil(Done done, int timeoutMs = 2000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int round = 0; round < 100000 && Clock::now() < end; round++) {
      hub_->raiseEvent();
      readFromClient();
      if (done()) return true;
      usleep(500);
    }
    return done();
  }

  void readFromClient() {
    if (peerFd_ < 0) return;
    char block[4096];
    for (;;) {
      ssize_t got = read(peerFd_, block, sizeof block);
      if (got == 0) peerClosed_ = true;
      if (got <= 0) return;
      received_.append(block, static_cast<size_t>(got));
    }
  }

  // The lines the client sent so far, keep-alives left out.
  Lines takeLines() {
    Lines lines;
    size_t end;
    while ((end = received_.find('\n')) != std::string::npos) {
      std::string line = received_.substr(0, end + 1);
      received_.erase(0, end + 1);
      if (line != "\n") lines.push_back(line);
    }
    return lines;
  }

  // Waits for `expected` lines (or a short while when 0) and returns them.
  Lines take(size_t expected) {
    Lines lines;
    auto have = [&] {
      for (const std::string& l : takeLines()) lines.push_back(l);
      return expected > 0 && lines.size() >= expected;
    };
    pumpUntil(have, expected > 0 ? 3000 : 200);
    pumpUntil(have, 50);
    return lines;
  }

  Lines exchange(const std::string& text, size_t expected) {
    EXPECT_EQ(write(peerFd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return take(expected);
  }

  ScratchHome home_;
  RecordingHubHandler recorder_;
  vxAdcHubConnection* hub_ = nullptr;
  int listenFd_ = -1;
  int peerFd_ = -1;
  bool peerClosed_ = false;
  std::string received_;
};

TEST_F(AdcHubConnectionTest, LoginSendsTheExactInfAndEndsWithOurOwnInf) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  EXPECT_EQ(exchange("ISUP ADBASE ADTIGR ADUCM0 ADUCMD ADBLOM\nISID AAAB\n"
                     "IINF CT32 NIExample\\sHub VEhubsoft\\s1.0 DEA\\shub\\sfor\\stesting\n",
                     1),
            (Lines{kLoginInf}));
  EXPECT_STREQ(hub_->getHubName(), "Example Hub");
  exchange(
      "BINF BCDE IDGLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI NIsomeone I4203.0.113.7 "
      "U46000 SUTCP4,UDP4,ADC0 SS1234567 SF42 SL2 DEm\xc3\xbcsic\n",
      0);
  // Before our own INF the list is still coming: no users event yet.
  EXPECT_FALSE(recorder_.saw("users 1"));
  exchange("BINF AAAB ID" + std::string(kCid) + " NIvexlin_user I4198.51.100.9\n", 0);
  EXPECT_TRUE(recorder_.saw("users 2"));
  EXPECT_TRUE(hub_->isOnline("vexlin_user"));
  EXPECT_EQ(hub_->getUsers()->get("someone")->getSharedBytes(), 1234567);
}

TEST_F(AdcHubConnectionTest, PasswordAnswerIsTheReferenceVector) {
  recorder_.password = "hunter2";
  ASSERT_NO_FATAL_FAILURE(connectHub());
  exchange("ISUP ADBASE ADTIGR\nISID AAAB\n", 1);
  EXPECT_EQ(exchange("IGPA UWS2LJNFUWS2LJNFUWS2LJNFUWS2LJNFUWS2LJI\n", 1),
            (Lines{"HPAS WRW5TNXQQGJADWJGKPSW7FEXDT3FE2UTDR4DAPA\n"}));
  EXPECT_TRUE(recorder_.saw("pass "));
}

TEST_F(AdcHubConnectionTest, StoredPasswordIsSentAsUtf8) {
  // "pässword" in Windows-1252 hashes as its UTF-8 bytes: the answer differs
  // from the one for the Latin-1 byte, which a bare copy would give.
  recorder_.password = "p\xe4ss";
  ASSERT_NO_FATAL_FAILURE(connectHub());
  exchange("ISUP ADBASE ADTIGR\nISID AAAB\n", 1);
  Lines answer = exchange("IGPA UWS2LJNFUWS2LJNFUWS2LJNFUWS2LJNFUWS2LJI\n", 1);
  char expected[40];
  ASSERT_TRUE(adcPasswordAnswer("p\xc3\xa4ss", "UWS2LJNFUWS2LJNFUWS2LJNFUWS2LJNFUWS2LJI",
                                vxNonceRule::anyLength, expected));
  EXPECT_EQ(answer, (Lines{"HPAS " + std::string(expected) + "\n"}));
}

TEST_F(AdcHubConnectionTest, TakenNickIsRetriedWithADigit) {
  ASSERT_NO_FATAL_FAILURE(connectHub());
  exchange("ISUP ADBASE ADTIGR\nISID AAAB\n", 1);
  Lines retry = exchange("ISTA 222 Nick\\staken\n", 1);
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0].rfind("BINF AAAB NIvexlin_user", 0), 0u) << retry[0];
  EXPECT_EQ(std::string(hub_->getNick()).size(), strlen("vexlin_user") + 1);
  EXPECT_TRUE(hub_->isConnected());
}

TEST_F(AdcHubConnectionTest, StatusCodesShowTheirTextAndFatalOnesDisconnect) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  exchange("ISTA 000 Welcome\\sback\n", 0);
  EXPECT_TRUE(recorder_.saw("notice Welcome back"));
  EXPECT_TRUE(hub_->isConnected());
  pumpUntil([] { return false; }, 10);
  exchange("ISTA 211 Hub\\sfull\n", 0);
  EXPECT_TRUE(recorder_.saw("notice Hub full (The hub is full)")) << recorder_.events.back();
  EXPECT_TRUE(recorder_.saw("disconnected"));
}

TEST_F(AdcHubConnectionTest, QuitRemovesOthersAndOursShowsTheReasonOrRedirects) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  exchange("IQUI BCDE\n", 0);
  EXPECT_FALSE(hub_->isOnline("someone"));
  EXPECT_TRUE(recorder_.saw("users 1"));
  vxPrefs->setBool(vxSettings::followHubRedirectsSetting, true);
  exchange("IQUI AAAB MSMoving RDadcs://127.0.0.1:1\n", 0);
  EXPECT_TRUE(recorder_.saw("notice Moving"));
  EXPECT_TRUE(recorder_.saw("notice Redirected to 127.0.0.1:1"));
  EXPECT_TRUE(recorder_.saw("disconnected"));
  EXPECT_TRUE(hub_->usesTls());
}

TEST_F(AdcHubConnectionTest, RedirectToAnotherProtocolIsShownNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  vxPrefs->setBool(vxSettings::followHubRedirectsSetting, true);
  exchange("IQUI AAAB MSMoving RDvxhub://127.0.0.1:1\n", 0);
  EXPECT_TRUE(recorder_.saw(
      "notice The hub redirects to vxhub://127.0.0.1:1, a hub of another protocol (not followed)"));
  EXPECT_TRUE(recorder_.saw("disconnected"));
  EXPECT_EQ(hub_->getRedirectTarget(), nullptr);
}

TEST_F(AdcHubConnectionTest, BanShowsItsTimeAndEndsTheConnection) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  exchange("IQUI AAAB MSBanned TL-1\n", 0);
  EXPECT_TRUE(recorder_.saw("notice Banned"));
  EXPECT_TRUE(recorder_.saw("notice Banned from the hub for good"));
  EXPECT_TRUE(recorder_.saw("disconnected"));
  EXPECT_FALSE(hub_->isConnected());
}

TEST_F(AdcHubConnectionTest, ChatAndPrivateMessagesArriveConverted) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  exchange(
      "BMSG BCDE gr\xc3\xbc\xc3\x9f\\sdich\n"
      "BMSG BCDE waves ME1\n"
      "EMSG BCDE AAAB psst PMBCDE\n"
      "DMSG BCDE AAAB direct PMBCDE\n"
      "IMSG Welcome\\sto\\sthe\\shub\n",
      0);
  Lines expected{"chat <someone> gr\xfc\xdf dich", "chat <someone> /me waves",
                 "private vexlin_user someone <someone> psst",
                 "private vexlin_user someone <someone> direct", "notice Welcome to the hub"};
  EXPECT_EQ(recorder_.events, expected);
}

TEST_F(AdcHubConnectionTest, SendsChatMeAndPrivateMessagesAsUtf8) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  hub_->sendChat("caf\xe9 | ok");
  hub_->sendChat("/me waves");
  hub_->sendPrivateMessage("someone", "hi there");
  EXPECT_EQ(take(3), (Lines{"BMSG AAAB caf\xc3\xa9\\s|\\sok\n", "BMSG AAAB waves ME1\n",
                            "EMSG AAAB BCDE hi\\sthere PMAAAB\n"}));
  // The hub's echo of our own private message is not shown twice.
  exchange("EMSG AAAB BCDE hi\\sthere PMAAAB\n", 0);
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(AdcHubConnectionTest, InfUpdatesGoBothWaysAsChangedFields) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  exchange("BINF BCDE NIsomeone_else DEnew\n", 0);
  EXPECT_FALSE(hub_->isOnline("someone"));
  ASSERT_TRUE(hub_->isOnline("someone_else"));
  // The description carries the tag made from the INF, as for a hub of ours.
  EXPECT_EQ(recorder_.events.back().rfind("info someone_else new<", 0), 0u)
      << recorder_.events.back();
  vxUser changed("ignored");
  changed.setDescription("other");
  changed.setEmail("");
  changed.setSharedBytes(1234);
  hub_->myInfoDidChange(&changed);
  EXPECT_EQ(take(1), (Lines{"BINF AAAB DEother\n"}));
}

TEST_F(AdcHubConnectionTest, OperationsOfTheOlderProtocolSendNothing) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  hub_->kickUser("someone");
  hub_->sendGetInfo("someone");
  EXPECT_TRUE(take(0).empty());
  EXPECT_TRUE(hub_->isConnected());
}

}  // namespace
