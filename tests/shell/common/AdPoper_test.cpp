// The advertisement pop-up with a fake desktop: when a chance comes, the page
// opens only for a user who moved the mouse and has this program in front,
// and the next chance is scheduled either way.
#include "AdPoper.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <QPoint>
#include <QUrl>

#include "QtTestSupport.h"

namespace {

class AdPoperTest : public testing::Test {
 protected:
  void SetUp() override { setenv("VEXLIN_AD_URL", "http://ads.example/", 1); }
  void TearDown() override { unsetenv("VEXLIN_AD_URL"); }

  AdPoper::Desktop desktop() {
    return AdPoper::Desktop{[this] { return mouse; }, [this] { return active; },
                            [this](const QUrl& url) {
                              opened.push_back(url.toString().toStdString());
                              return true;
                            }};
  }

  QPoint mouse{0, 0};
  bool active = true;
  std::vector<std::string> opened;
};

}  // namespace

TEST_F(AdPoperTest, TimersStartAtNineMinutesThenEveryThirtyFive) {
  AdPoper poper(desktop());
  EXPECT_EQ(poper.popInterval(), 540 * 1000);
  EXPECT_EQ(poper.activityPollInterval(), 240 * 1000);
  EXPECT_TRUE(poper.isUserActive());
  poper.pop();
  EXPECT_EQ(poper.popInterval(), 2100 * 1000);
  poper.shutdown();
  EXPECT_EQ(poper.popInterval(), 0);
  EXPECT_EQ(poper.activityPollInterval(), 0);
}

TEST_F(AdPoperTest, PageOpensOnlyForAMovedMouseWithTheProgramInFront) {
  struct Step {
    QPoint mouse;  // where the activity poll before the pop finds it
    bool active;
    bool opens;
  };
  // The first poll compares against the origin.
  const Step steps[] = {
      {{0, 0}, true, false},   // never moved from the origin
      {{5, 0}, true, true},    // moved along x
      {{5, 0}, true, false},   // untouched since the last poll
      {{5, 9}, false, false},  // moved, but another program is in front
      {{6, 9}, true, true},    // moved and in front
  };
  AdPoper poper(desktop());
  size_t expected = 0;
  for (const Step& step : steps) {
    mouse = step.mouse;
    active = step.active;
    poper.userActivePoll();
    poper.pop();
    if (step.opens) expected++;
    ASSERT_EQ(opened.size(), expected) << "mouse at " << step.mouse.x() << "," << step.mouse.y();
    EXPECT_EQ(poper.popInterval(), 2100 * 1000) << "the next chance is always scheduled";
  }
  EXPECT_EQ(opened.front(), "http://ads.example/MacPop.php");
}

TEST_F(AdPoperTest, NoServerMeansNoPageEver) {
  setenv("VEXLIN_AD_URL", "", 1);
  EXPECT_TRUE(AdPoper::adURL().isEmpty());
  AdPoper poper(desktop());
  mouse = {40, 40};
  poper.userActivePoll();
  poper.pop();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(poper.popInterval(), 2100 * 1000);
}
