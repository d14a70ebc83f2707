// The run loop's contract (net/vxRunLoop.h), held by both loops: the
// headless program's vxPollRunLoop and the desktop program's QtRunLoop.
// Each case runs the loop through the interface alone, so that what one
// loop does and the other does not shows up here. The poll loop's own
// figures (wake-ups, counts, single rounds) are in tests/app.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "QtRunLoop.h"
#include "QtTestSupport.h"
#include "TestPipe.h"
#include "vxPollRunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

template <typename Loop>
class RunLoopContract : public testing::Test {
 protected:
  // No case may hang: the loop ends after five seconds whatever happens.
  void SetUp() override {
    guard_ = loop_.oneShotTimer(5000, [this] {
      timedOut_ = true;
      loop_.stop(-1);
    });
  }

  // Runs the loop until a callback stops it; a guard stop fails the case.
  int runToStop() {
    int status = loop_.run();
    EXPECT_FALSE(timedOut_) << "the loop ran into its guard";
    return status;
  }

  Loop loop_;
  vxRunLoop::TimerHandle guard_;
  bool timedOut_ = false;
};

using Loops = testing::Types<vxPollRunLoop, QtRunLoop>;

class LoopNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, QtRunLoop> ? "QtRunLoop" : "vxPollRunLoop";
  }
};

TYPED_TEST_SUITE(RunLoopContract, Loops, LoopNames);

// Timers.

TYPED_TEST(RunLoopContract, OneShotTimersFireOnceInDueOrder) {
  auto& loop = this->loop_;
  std::string order;
  loop.addOneShotTimer(60, [&] { order += 'c'; });
  loop.addOneShotTimer(20, [&] { order += 'a'; });
  loop.addOneShotTimer(40, [&] { order += 'b'; });
  // Made one after the other with the same delay: due in that order.
  loop.addOneShotTimer(80, [&] { order += 'd'; });
  loop.addOneShotTimer(80, [&] { order += 'e'; });
  // Long enough after the last for a one-shot that fires again to show.
  loop.addOneShotTimer(200, [&] { loop.stop(7); });
  EXPECT_EQ(this->runToStop(), 7);
  EXPECT_EQ(order, "abcde");
}

TYPED_TEST(RunLoopContract, ARepeatingTimerRepeatsUntilItCancelsItself) {
  auto& loop = this->loop_;
  int ticks = 0;
  vxRunLoop::Id tick = 0;
  tick = loop.addRepeatingTimer(10, [&] {
    if (++ticks == 5) {
      loop.cancelTimer(tick);
      loop.addOneShotTimer(60, [&] { loop.stop(0); });
    }
  });
  EXPECT_EQ(this->runToStop(), 0);
  EXPECT_EQ(ticks, 5);
}

TYPED_TEST(RunLoopContract, CancelledTimersNeverFire) {
  auto& loop = this->loop_;
  int cancelledEarly = 0, cancelledInRound = 0;
  vxRunLoop::Id early = loop.addOneShotTimer(10, [&] { ++cancelledEarly; });
  loop.cancelTimer(early);
  loop.cancelTimer(early);  // twice is harmless
  loop.cancelTimer(12345);  // so is an unknown id

  // Both are due in one round, as a busy loop finds them; the first cancels
  // the second, whether repeating or not.
  vxRunLoop::Id second = 0, third = 0;
  loop.addOneShotTimer(5, [&] {
    loop.cancelTimer(second);
    loop.cancelTimer(third);
  });
  second = loop.addOneShotTimer(5, [&] { ++cancelledInRound; });
  third = loop.addRepeatingTimer(5, [&] { ++cancelledInRound; });
  loop.addOneShotTimer(100, [&] { loop.stop(0); });
  usleep(20000);  // all three are overdue when the loop starts
  this->runToStop();
  EXPECT_EQ(cancelledEarly, 0);
  EXPECT_EQ(cancelledInRound, 0);
}

// A callback that blocks for fifteen ticks' worth, due in the same round as
// the tick (as on a busy machine, the loop starts late): the tick fires once
// when the loop gets back to it, then a whole interval apart again, and the
// one-shot that fell due meanwhile fires after it, once. Only lower bounds on
// time: a loaded machine makes every gap longer, never shorter.
TYPED_TEST(RunLoopContract, ALongCallbackDelaysTimersWithoutABurstOfRepeats) {
  auto& loop = this->loop_;
  const int interval = 10;
  Clock::time_point slowEnded;
  std::vector<Clock::time_point> ticksAfter;
  loop.addOneShotTimer(5, [&] {
    usleep(150000);
    slowEnded = Clock::now();
  });
  loop.addRepeatingTimer(interval, [&] {
    if (slowEnded == Clock::time_point()) return;
    ticksAfter.push_back(Clock::now());
    if (ticksAfter.size() == 3) loop.stop(0);
  });
  int lateFired = 0;
  Clock::time_point lateAt;
  loop.addOneShotTimer(interval + 5, [&] {
    ++lateFired;
    lateAt = Clock::now();
  });
  usleep(30000);  // every timer is overdue when the loop starts
  EXPECT_EQ(this->runToStop(), 0);
  ASSERT_EQ(ticksAfter.size(), 3u);
  // The missed ticks came back as one: the next two waited their interval
  // (a millisecond of slack for timers kept in whole milliseconds).
  EXPECT_GE(millisBetween(slowEnded, ticksAfter[2]), 2 * interval - 2);
  EXPECT_EQ(lateFired, 1);
  EXPECT_GE(lateAt, slowEnded);
}

// Descriptor watches.

TYPED_TEST(RunLoopContract, AReadableDescriptorWakesItsWatch) {
  auto& loop = this->loop_;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  std::string received;
  vxRunLoop::Id watch = 0;
  watch = loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int events) {
    EXPECT_EQ(events, vxRunLoop::kReadable);
    char buffer[16];
    ssize_t n = read(pipe.read, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    loop.removeWatch(watch);  // a callback may remove its own watch
    loop.stop(0);
  });
  loop.addOneShotTimer(10, [&] { EXPECT_EQ(write(pipe.write, "ping", 4), 4); });
  EXPECT_EQ(this->runToStop(), 0);
  EXPECT_EQ(received, "ping");
}

TYPED_TEST(RunLoopContract, AWatchWaitsOnlyForWhatItAsksFor) {
  auto& loop = this->loop_;
  TestPipe pipe;
  ASSERT_GE(pipe.write, 0);
  int calls = 0;
  vxRunLoop::Id watch = loop.watchDescriptor(pipe.write, 0, [&](int events) {
    ++calls;
    EXPECT_EQ(events, vxRunLoop::kWritable);
    loop.setWatchedEvents(watch, 0);
  });
  // Writable all along, but not asked for until the first timer; asked for
  // nothing again from the callback on.
  loop.addOneShotTimer(50, [&] {
    EXPECT_EQ(calls, 0);
    loop.setWatchedEvents(watch, vxRunLoop::kWritable);
  });
  loop.addOneShotTimer(150, [&] { loop.stop(0); });
  this->runToStop();
  EXPECT_EQ(calls, 1);
}

TYPED_TEST(RunLoopContract, AHangUpIsReportedAsBothEvents) {
  auto& loop = this->loop_;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  int seen = 0;
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int events) {
    seen = events;
    loop.stop(0);
  });
  close(pipe.write);
  pipe.write = -1;
  this->runToStop();
  EXPECT_EQ(seen, vxRunLoop::kReadable | vxRunLoop::kWritable);
}

// Both write ends are writable at once; whichever watch runs first removes
// the other, which must then not be called, in that round or later.
TYPED_TEST(RunLoopContract, ARemovedWatchIsNeverCalledAgain) {
  auto& loop = this->loop_;
  TestPipe a, b;
  ASSERT_GE(a.write, 0);
  ASSERT_GE(b.write, 0);
  int calls = 0;
  vxRunLoop::Id watchA = 0, watchB = 0;
  watchA = loop.watchDescriptor(a.write, vxRunLoop::kWritable, [&](int) {
    ++calls;
    loop.removeWatch(watchB);
    loop.removeWatch(watchA);
  });
  watchB = loop.watchDescriptor(b.write, vxRunLoop::kWritable, [&](int) {
    ++calls;
    loop.removeWatch(watchA);
    loop.removeWatch(watchB);
  });
  loop.removeWatch(777);  // unknown: ignored
  loop.addOneShotTimer(100, [&] { loop.stop(0); });
  this->runToStop();
  EXPECT_EQ(calls, 1);
}

// The owner of a closed descriptor may keep its watch until the number comes
// back for someone else: both watches are served, and dropping the stale one
// leaves the new owner's alone. Nobody reads, so the pipe stays readable.
TYPED_TEST(RunLoopContract, AReusedDescriptorNumberServesEveryWatchOnIt) {
  auto& loop = this->loop_;
  TestPipe first, second;
  ASSERT_GE(first.read, 0);
  ASSERT_GE(second.read, 0);
  int number = first.read;
  int stale = 0, fresh = 0;
  bool staleDropped = false;
  vxRunLoop::Id old = loop.watchDescriptor(number, vxRunLoop::kReadable, [&](int) {
    ++stale;
    if (fresh > 0) loop.stop(0);
  });
  ASSERT_EQ(close(first.read), 0);
  ASSERT_EQ(dup2(second.read, number), number);  // the number comes back
  loop.watchDescriptor(number, vxRunLoop::kReadable, [&](int) {
    ++fresh;
    if (!staleDropped && stale > 0) loop.stop(0);
    if (staleDropped && fresh == 3) loop.stop(1);
  });
  ASSERT_EQ(write(second.write, "x", 1), 1);
  EXPECT_EQ(this->runToStop(), 0);
  EXPECT_GE(stale, 1);
  EXPECT_GE(fresh, 1);

  loop.removeWatch(old);
  staleDropped = true;
  int staleBefore = stale;
  fresh = 0;
  EXPECT_EQ(this->runToStop(), 1);
  EXPECT_EQ(stale, staleBefore);
  EXPECT_EQ(fresh, 3);
}

// Closing a descriptor before removing its watch is the owner's mistake:
// the watch is not called for it, and the loop goes on with its timers
// instead of spinning on it. (The poll loop's note of it: tests/app.)
TYPED_TEST(RunLoopContract, ADescriptorClosedUnderItsWatchIsNotCalled) {
  auto& loop = this->loop_;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  int calls = 0;
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) { ++calls; });
  int ticks = 0;
  loop.addRepeatingTimer(10, [&] {
    if (++ticks == 5) loop.stop(0);
  });
  // Capture first: its file would otherwise take the freed number.
  testing::internal::CaptureStdout();
  close(pipe.read);
  pipe.read = -1;
  EXPECT_EQ(this->runToStop(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 0);
}

TYPED_TEST(RunLoopContract, AZeroIntervalTimerLeavesRoomForDescriptors) {
  auto& loop = this->loop_;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  int spins = 0;
  loop.addRepeatingTimer(0, [&] { ++spins; });
  bool readable = false;
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) {
    readable = true;
    loop.stop(0);
  });
  ASSERT_EQ(write(pipe.write, "x", 1), 1);
  EXPECT_EQ(this->runToStop(), 0);
  EXPECT_TRUE(readable);
}

// The handles.

// A timer or watch may go with its handle inside its own callback; the
// loop must not call it again, nor touch what it freed.
TYPED_TEST(RunLoopContract, HandlesMayBeDestroyedInsideTheirOwnCallbacks) {
  auto& loop = this->loop_;
  TestPipe pipe;
  ASSERT_EQ(write(pipe.write, "x", 1), 1);
  auto timer = std::make_unique<vxRunLoop::TimerHandle>();
  auto watch = std::make_unique<vxRunLoop::WatchHandle>();
  int ticks = 0, reads = 0;
  *timer = loop.repeatingTimer(0, [&] {
    ++ticks;
    timer.reset();
  });
  *watch = loop.watch(pipe.read, vxRunLoop::kReadable, [&](int) {
    ++reads;
    watch.reset();
  });
  // Long enough for a live repeating timer or watch to fire many times.
  vxRunLoop::TimerHandle done = loop.oneShotTimer(100, [&] { loop.stop(0); });
  EXPECT_EQ(this->runToStop(), 0);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(reads, 1);
}

TYPED_TEST(RunLoopContract, ADestroyedHandleNeverCallsBackAndAMovedOneStillDoes) {
  auto& loop = this->loop_;
  int calls = 0;
  {
    vxRunLoop::TimerHandle timer = loop.oneShotTimer(10, [&] { calls += 100; });
  }
  vxRunLoop::TimerHandle kept = loop.oneShotTimer(10, [&] { ++calls; });
  vxRunLoop::TimerHandle moved = std::move(kept);
  loop.addOneShotTimer(60, [&] { loop.stop(0); });
  this->runToStop();
  EXPECT_EQ(calls, 1);
}

}  // namespace
