#include "vxProgressThrottle.h"

#include <gtest/gtest.h>

namespace {

// Work shorter than the interval shows nothing; longer work shows one
// report per interval; finished work starts the clock again.
TEST(ProgressThrottle, ShowsOneReportPerIntervalOfLongWork) {
  vxProgressThrottle throttle(1000);
  struct Case {
    int64_t now;
    bool shown;
  };
  const Case cases[] = {
      {5000, false}, {5500, false}, {5999, false}, {6000, true},
      {6100, false}, {9000, true},  {9999, false},
  };
  EXPECT_FALSE(throttle.shown());
  for (const Case& c : cases) EXPECT_EQ(throttle.due(c.now), c.shown) << c.now;
  EXPECT_TRUE(throttle.shown());
  throttle.finish();
  EXPECT_FALSE(throttle.shown());
  EXPECT_FALSE(throttle.due(20000));
  EXPECT_FALSE(throttle.due(20999));
  EXPECT_TRUE(throttle.due(21000));
}

}  // namespace
