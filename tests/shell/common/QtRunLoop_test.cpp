// What only the desktop loop promises; the contract both loops hold is in
// vxRunLoopContract_test.cpp.
#include <gtest/gtest.h>

#include "QtRunLoop.h"
#include "QtTestSupport.h"

// A stop that comes before run() is kept for it (the headless loop drops it).
TEST(QtLoop, AStopBeforeRunMakesRunReturnAtOnce) {
  QtRunLoop loop;
  vxRunLoop::TimerHandle guard = loop.oneShotTimer(2000, [&] { loop.stop(-1); });
  loop.stop(3);
  EXPECT_EQ(loop.run(), 3);
}
