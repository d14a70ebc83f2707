#include "vxProgressThrottle.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressThrottle, LetsTheFirstReportThroughThenOnePerInterval) {
  vxProgressThrottle throttle(1000);
  struct Case {
    int64_t now;
    bool shown;
  };
  const Case cases[] = {
      {5000, true},  {5500, false}, {5999, false}, {6000, true},
      {6100, false}, {9000, true},  {9999, false},
  };
  for (const Case& c : cases) EXPECT_EQ(throttle.due(c.now), c.shown) << c.now;
  throttle.restart();
  EXPECT_TRUE(throttle.due(10000));
  EXPECT_FALSE(throttle.due(10001));
}

}  // namespace
