/*
 * Runs timers and descriptor watches on a real QtRunLoop and checks when they fire, how they are
 * cancelled and which value run() returns. The fixture gives each test one loop, a two second
 * timer that stops it with -1, and pipes whose ends are closed in TearDown. A test registers
 * callbacks that record into its locals, calls run(), and one of the callbacks ends it with
 * stop(). The callbacks capture those locals by reference, so the locals have to outlive run().
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "QtRunLoop.h"
#include "QtTestSupport.h"

namespace {

class QtLoop : public testing::Test {
 protected:
  void SetUp() override {
    // No test may hang: the loop ends after two seconds whatever happens.
    loop_.addOneShotTimer(2000, [this] {
      timedOut_ = true;
      loop_.stop(-1);
    });
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
  }
  // The pipe does not block, so a read or write in a callback returns at once instead of holding
  // up the loop and its guard timer. The write end goes into fds_ last, which a test that closes
  // it early relies on.
  void makePipe(int* readEnd, int* writeEnd) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    fds_.push_back(p[0]);
    fds_.push_back(p[1]);
    *readEnd = p[0];
    *writeEnd = p[1];
  }

  QtRunLoop loop_;
  bool timedOut_ = false;
  std::vector<int> fds_;
};

}  // namespace

TEST_F(QtLoop, TimersFireInDueOrderAndOneShotsOnlyOnce) {
  std::vector<std::string> fired;
  loop_.addOneShotTimer(30, [&] { fired.push_back("30"); });
  loop_.addOneShotTimer(5, [&] { fired.push_back("5"); });
  int ticks = 0;
  vxRunLoop::Id tick = 0;
  tick = loop_.addRepeatingTimer(10, [&] {
    // The fifth tick comes near 50 ms and the stop 40 ms later, so a tick that outlived the cancel
    // would raise the count above 5 before run() returns.
    if (++ticks == 5) {
      loop_.cancelTimer(tick);  // its own timer, from inside its callback
      loop_.addOneShotTimer(40, [&] { loop_.stop(7); });
    }
  });
  EXPECT_EQ(loop_.run(), 7);
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(fired, (std::vector<std::string>{"5", "30"}));
  EXPECT_EQ(ticks, 5);
}

TEST_F(QtLoop, AReadablePipeWakesItsWatchAtOnce) {
  int readEnd, writeEnd;
  makePipe(&readEnd, &writeEnd);
  std::string received;
  vxRunLoop::Id watch = loop_.watchDescriptor(readEnd, vxRunLoop::kReadable, [&](int events) {
    EXPECT_TRUE(events & vxRunLoop::kReadable);
    char buffer[16];
    ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    loop_.removeWatch(watch);
    loop_.stop(0);
  });
  loop_.addOneShotTimer(10, [&] { ASSERT_EQ(write(writeEnd, "ping", 4), 4); });
  EXPECT_EQ(loop_.run(), 0);
  EXPECT_EQ(received, "ping");
}

TEST_F(QtLoop, AHangUpIsReportedAsBothEvents) {
  int readEnd, writeEnd;
  makePipe(&readEnd, &writeEnd);
  int seen = 0;
  loop_.watchDescriptor(readEnd, vxRunLoop::kReadable, [&](int events) {
    seen = events;
    loop_.stop(0);
  });
  close(writeEnd);
  // The write end is closed already; taking it off the list keeps TearDown from closing the same
  // number twice.
  fds_.pop_back();
  loop_.run();
  EXPECT_EQ(seen, vxRunLoop::kReadable | vxRunLoop::kWritable);
}

TEST_F(QtLoop, AWatchWaitsOnlyForWhatItAsksFor) {
  int readEnd, writeEnd;
  makePipe(&readEnd, &writeEnd);
  int calls = 0;
  vxRunLoop::Id watch = loop_.watchDescriptor(writeEnd, 0, [&](int events) {
    calls++;
    EXPECT_EQ(events, vxRunLoop::kWritable);
    loop_.stop(0);
  });
  loop_.addOneShotTimer(50, [&] {
    EXPECT_EQ(calls, 0);  // writable all along, but not asked
    loop_.setWatchedEvents(watch, vxRunLoop::kWritable);
  });
  loop_.run();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(timedOut_);
}

TEST_F(QtLoop, AStopBeforeRunMakesRunReturnAtOnce) {
  loop_.stop(3);
  EXPECT_EQ(loop_.run(), 3);
}

// The desktop loop's timer and notifier go away later than the handle that
// owned them: destroying the handle from its own callback must not touch them.
TEST_F(QtLoop, HandlesMayBeDestroyedInsideTheirOwnCallbacks) {
  int readEnd, writeEnd;
  makePipe(&readEnd, &writeEnd);
  // Neither callback reads this byte, so the pipe stays readable and a watch that survived its
  // reset would be called again and again.
  ASSERT_EQ(write(writeEnd, "x", 1), 1);
  auto timer = std::make_unique<vxRunLoop::TimerHandle>();
  auto watch = std::make_unique<vxRunLoop::WatchHandle>();
  int ticks = 0, reads = 0;
  *timer = loop_.repeatingTimer(0, [&] {
    ++ticks;
    timer.reset();
  });
  *watch = loop_.watch(readEnd, vxRunLoop::kReadable, [&](int) {
    ++reads;
    watch.reset();
  });
  // Long enough for a live repeating timer or watch to fire many times.
  vxRunLoop::TimerHandle done = loop_.oneShotTimer(100, [&] { loop_.stop(0); });
  EXPECT_EQ(loop_.run(), 0);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(reads, 1);
}

TEST_F(QtLoop, ADestroyedHandleNeverCallsBack) {
  int calls = 0;
  {
    vxRunLoop::TimerHandle timer = loop_.oneShotTimer(10, [&] { ++calls; });
  }
  vxRunLoop::TimerHandle kept = loop_.oneShotTimer(10, [&] { ++calls; });
  // The timer now belongs to moved. One call in all shows that it still fires once, and that the
  // timer of the inner scope ended with its handle.
  vxRunLoop::TimerHandle moved = std::move(kept);
  loop_.addOneShotTimer(60, [&] { loop_.stop(0); });
  loop_.run();
  EXPECT_EQ(calls, 1);
}
