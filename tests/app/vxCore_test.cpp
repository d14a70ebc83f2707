// The core as one owner: a launch makes every object inside it and points
// the process-wide names there, a shutdown releases all of it, and a second
// core after the first starts from nothing.
#include "vxCore.h"

#include <gtest/gtest.h>

#include <string>

#include "QuietSessionView.h"
#include "ScratchHome.h"
#include "TestCore.h"
#include "kovHashTable.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxHubListSource.h"
#include "vxHubSessions.h"
#include "vxPeerManager.h"
#include "vxPollRunLoop.h"
#include "vxSearchListener.h"
#include "vxShareHashes.h"
#include "vxUser.h"

namespace {

void expectNoGlobals() {
  EXPECT_EQ(vxPrefs, nullptr);
  EXPECT_EQ(hubListSources, nullptr);
  EXPECT_EQ(mySelf, nullptr);
  EXPECT_EQ(peerManager, nullptr);
  EXPECT_EQ(theSearchListener, nullptr);
  EXPECT_EQ(vxShareHashes::current(), nullptr);
  EXPECT_EQ(settingsFile, nullptr);
}

// Each round leaves a hub session open, which the shutdown closes; the test
// main's leak check fails the test for anything either core leaves behind.
TEST(vxCore, TwoCoresOneAfterAnotherEachOwnEverythingAndLeaveNothing) {
  ScratchHome home;
  ASSERT_TRUE(home.enter("vxCoreTest"));
  vxPollRunLoop loop;
  for (const char* nick : {"carol", "dave"}) {
    SCOPED_TRACE(nick);
    QuietSessionView view;
    {
      TestCore core(&loop, home.path() + "/" + nick,
                    std::string(TestCore::kPassive) + "vxName: " + nick + "\n");
      ASSERT_NE(core->settings(), nullptr);
      EXPECT_EQ(vxPrefs, core->settings());
      EXPECT_EQ(hubListSources, core->hubListTable());
      EXPECT_EQ(hubListSources->numItems(), 3);
      EXPECT_EQ(mySelf, core->self());
      EXPECT_STREQ(core->self()->getNick(), nick);
      EXPECT_EQ(peerManager, core->peers());
      EXPECT_EQ(theSearchListener, core->searchListener());
      EXPECT_EQ(vxShareHashes::current(), core->shareHashes());
      EXPECT_EQ(core.launch().shareHashes(), core->shareHashes());
      // The core's sessions speak with its own user.
      vxHubSession* session = core->hubSessions()->open(&view);
      EXPECT_EQ(core->hubSessions()->numberOf(session), 1);
      EXPECT_STREQ(session->hub()->getNick(), nick);
    }
    expectNoGlobals();
  }
}

TEST(vxCore, ACoreNeverLaunchedMakesAndReleasesNothing) {
  ScratchHome home;
  ASSERT_TRUE(home.enter("vxCoreIdle"));
  vxPollRunLoop loop;
  {
    vxCore core(&loop);
    EXPECT_EQ(core.settings(), nullptr);
    EXPECT_EQ(core.hubSessions(), nullptr);
  }
  // Nothing was launched, so the folder table is still the test's.
  EXPECT_NE(settingsFile, nullptr);
  EXPECT_EQ(vxPrefs, nullptr);
  EXPECT_EQ(loop.timerCount(), 0);
}

}  // namespace
