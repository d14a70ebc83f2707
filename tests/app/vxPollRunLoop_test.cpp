#include "vxPollRunLoop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TestPipe.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs the loop until it stops, with a guard timer so that a fault cannot
// hang the test.
int runGuarded(vxPollRunLoop& loop, int guardMs = 5000) {
  vxRunLoop::Id guard = loop.addOneShotTimer(guardMs, [&] { loop.stop(-1); });
  int status = loop.run();
  loop.cancelTimer(guard);
  return status;
}

}  // namespace

TEST(vxPollRunLoop, TimersFireInDueOrder) {
  vxPollRunLoop loop;
  std::string order;
  loop.addOneShotTimer(60, [&] { order += 'c'; });
  loop.addOneShotTimer(20, [&] { order += 'a'; });
  loop.addOneShotTimer(40, [&] { order += 'b'; });
  // Due together: they fire in the order they were made.
  loop.addOneShotTimer(80, [&] { order += 'd'; });
  loop.addOneShotTimer(80, [&] { order += 'e'; });
  loop.addOneShotTimer(100, [&] { loop.stop(7); });
  EXPECT_EQ(runGuarded(loop), 7);
  EXPECT_EQ(order, "abcde");
  EXPECT_EQ(loop.timerCount(), 0);  // one-shot timers are gone once fired
}

TEST(vxPollRunLoop, RepeatingTimerKeepsItsInterval) {
  vxPollRunLoop loop;
  std::vector<long long> fired;
  Clock::time_point start = Clock::now();
  vxRunLoop::Id tick = loop.addRepeatingTimer(20, [&] {
    fired.push_back(millisSince(start));
    if (fired.size() == 5) loop.stop();
  });
  ASSERT_EQ(runGuarded(loop), 0);
  ASSERT_EQ(fired.size(), 5u);
  EXPECT_GE(fired[0], 19);
  for (size_t i = 1; i < fired.size(); ++i) EXPECT_GT(fired[i], fired[i - 1]);
  EXPECT_GE(fired[4], 95);    // never early
  EXPECT_LT(fired[4], 2000);  // generous: sanitizers and a busy machine
  EXPECT_EQ(loop.timerCount(), 1);
  loop.cancelTimer(tick);
  EXPECT_EQ(loop.timerCount(), 0);
}

TEST(vxPollRunLoop, CancelledTimersNeverFire) {
  vxPollRunLoop loop;
  int cancelledBefore = 0, cancelledInRound = 0, selfCancelling = 0;
  vxRunLoop::Id early = loop.addOneShotTimer(10, [&] { ++cancelledBefore; });
  loop.cancelTimer(early);
  loop.cancelTimer(early);  // twice is harmless
  loop.cancelTimer(12345);  // so is an unknown id

  // Both are due in the same round; the first cancels the second.
  vxRunLoop::Id second = 0;
  loop.addOneShotTimer(0, [&] { loop.cancelTimer(second); });
  second = loop.addOneShotTimer(0, [&] { ++cancelledInRound; });

  vxRunLoop::Id self = 0;
  self = loop.addRepeatingTimer(5, [&] {
    if (++selfCancelling == 3) loop.cancelTimer(self);
  });
  loop.addOneShotTimer(100, [&] { loop.stop(); });
  usleep(2000);
  runGuarded(loop);
  EXPECT_EQ(cancelledBefore, 0);
  EXPECT_EQ(cancelledInRound, 0);
  EXPECT_EQ(selfCancelling, 3);
  EXPECT_EQ(loop.timerCount(), 0);
}

TEST(vxPollRunLoop, LongCallbackDelaysTimersWithoutBurst) {
  vxPollRunLoop loop;
  int ticks = 0;
  Clock::time_point lastTick;
  loop.addRepeatingTimer(10, [&] {
    ++ticks;
    lastTick = Clock::now();
  });
  Clock::time_point slowEnded;
  loop.addOneShotTimer(5, [&] {
    usleep(150000);  // fifteen ticks' worth
    slowEnded = Clock::now();
  });
  Clock::time_point lateFired;
  loop.addOneShotTimer(20, [&] { lateFired = Clock::now(); });

  Clock::time_point start = Clock::now();
  while (slowEnded == Clock::time_point() && millisSince(start) < 5000) loop.processEvents(50);
  ASSERT_NE(slowEnded, Clock::time_point());
  int ticksBefore = ticks;
  // The missed ticks come back as one: the round that fires it fires no
  // other, and the next waits a whole interval from that round's start (a
  // bound that a loaded machine only makes easier to meet).
  Clock::time_point roundBegan;
  while (ticks == ticksBefore && millisSince(start) < 5000) {
    roundBegan = Clock::now();
    loop.processEvents(50);
  }
  EXPECT_EQ(ticks, ticksBefore + 1);
  while (ticks == ticksBefore + 1 && millisSince(start) < 5000) loop.processEvents(50);
  EXPECT_EQ(ticks, ticksBefore + 2);
  EXPECT_GE(lastTick - roundBegan, std::chrono::milliseconds(10));
  // The one-shot due while the slow callback ran fired after it, once.
  while (lateFired == Clock::time_point() && millisSince(start) < 5000) loop.processEvents(50);
  EXPECT_GE(lateFired, slowEnded);
}

TEST(vxPollRunLoop, ReadableDescriptorWakesTheLoopBeforeTheNextTick) {
  vxPollRunLoop loop;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  int ticks = 0;
  loop.addRepeatingTimer(4000, [&] { ++ticks; });
  std::string received;
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int events) {
    EXPECT_EQ(events, vxRunLoop::kReadable);
    char buffer[16];
    ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    loop.stop();
  });
  std::thread writer([&] {
    usleep(50000);
    EXPECT_EQ(::write(pipe.write, "x", 1), 1);
  });
  Clock::time_point start = Clock::now();
  runGuarded(loop, 10000);
  long long elapsed = millisSince(start);
  writer.join();
  EXPECT_EQ(received, "x");
  EXPECT_EQ(ticks, 0);
  EXPECT_LT(elapsed, 2000);  // well before the 4 s tick
}

TEST(vxPollRunLoop, WatchesFollowTheirEventMask) {
  vxPollRunLoop loop;
  TestPipe pipe;
  int writableCalls = 0;
  vxRunLoop::Id watch = loop.watchDescriptor(pipe.write, vxRunLoop::kWritable, [&](int events) {
    EXPECT_EQ(events, vxRunLoop::kWritable);
    ++writableCalls;
  });
  loop.processEvents(0);
  EXPECT_EQ(writableCalls, 1);
  loop.setWatchedEvents(watch, 0);  // nothing queued: stop asking
  loop.processEvents(0);
  EXPECT_EQ(writableCalls, 1);
  loop.setWatchedEvents(watch, vxRunLoop::kWritable);
  loop.processEvents(0);
  EXPECT_EQ(writableCalls, 2);
  loop.removeWatch(watch);
  loop.processEvents(0);
  EXPECT_EQ(writableCalls, 2);
  EXPECT_EQ(loop.watchCount(), 0);
}

TEST(vxPollRunLoop, HangUpIsReportedAsReadableAndWritable) {
  vxPollRunLoop loop;
  TestPipe pipe;
  int seen = 0;
  vxRunLoop::Id watch = 0;
  watch = loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int events) {
    seen = events;
    loop.removeWatch(watch);  // a callback may remove its own watch
  });
  close(pipe.write);
  pipe.write = -1;
  loop.processEvents(1000);
  EXPECT_EQ(seen, vxRunLoop::kReadable | vxRunLoop::kWritable);
  EXPECT_EQ(loop.watchCount(), 0);
}

TEST(vxPollRunLoop, DescriptorClosedWhileWatchedIsDropped) {
  vxPollRunLoop loop;
  TestPipe pipe;
  int calls = 0;
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) { ++calls; });
  // Capture first: its file would otherwise take the freed descriptor number.
  testing::internal::CaptureStdout();
  close(pipe.read);
  pipe.read = -1;
  loop.processEvents(0);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(loop.watchCount(), 0);
  EXPECT_NE(log.find("closed while watched"), std::string::npos);
}

TEST(vxPollRunLoop, CallbacksMayRemoveOtherWatchesInTheSameRound) {
  vxPollRunLoop loop;
  TestPipe a, b;
  int calls = 0;
  vxRunLoop::Id watchA = 0, watchB = 0;
  // Both write ends are writable at once; whichever runs first removes the
  // other, which must then not be called.
  watchA = loop.watchDescriptor(a.write, vxRunLoop::kWritable, [&](int) {
    ++calls;
    loop.removeWatch(watchB);
  });
  watchB = loop.watchDescriptor(b.write, vxRunLoop::kWritable, [&](int) {
    ++calls;
    loop.removeWatch(watchA);
  });
  loop.processEvents(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.watchCount(), 1);
}

TEST(vxPollRunLoop, ZeroIntervalTimerLeavesRoomForDescriptors) {
  vxPollRunLoop loop;
  TestPipe pipe;
  int spins = 0;
  loop.addRepeatingTimer(0, [&] { ++spins; });
  bool readable = false;
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) {
    readable = true;
    loop.stop();
  });
  ASSERT_EQ(write(pipe.write, "x", 1), 1);
  loop.addOneShotTimer(0, [&] {});  // forces timers into the same rounds
  EXPECT_EQ(runGuarded(loop), 0);
  EXPECT_TRUE(readable);
  EXPECT_LE(spins, 1);
}

// A descriptor that was closed and whose number came back may still carry
// its old owner's watch when the new owner watches it: both are served, and
// the process goes on.
TEST(vxPollRunLoop, AReusedDescriptorNumberMayBeWatchedAgain) {
  vxPollRunLoop loop;
  TestPipe pipe;
  int stale = 0;
  int fresh = 0;
  vxRunLoop::Id old = loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) { ++stale; });
  loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) { ++fresh; });
  EXPECT_EQ(loop.watchCount(), 2);
  ASSERT_EQ(write(pipe.write, "x", 1), 1);
  loop.processEvents(0);
  EXPECT_EQ(stale, 1);
  EXPECT_EQ(fresh, 1);
  loop.removeWatch(old);
  loop.processEvents(0);
  EXPECT_EQ(stale, 1);
  EXPECT_EQ(fresh, 2);
}

// An idle loop sleeps in one wait: until a descriptor is ready when no timer
// is set, and until the next timer is due otherwise. Each case counts the
// loop's wake-ups, so a loop that polls in short steps (or wakes before the
// timer and spins) shows up without any clock reading.
TEST(vxPollRunLoop, AnIdleLoopWakesOnceForTheReadyDescriptorOrTheDueTimer) {
  struct Case {
    const char* name;
    bool withTimer;
  };
  for (const Case& c :
       {Case{"descriptor, no timer", false}, Case{"timer, quiet descriptor", true}}) {
    SCOPED_TRACE(c.name);
    vxPollRunLoop loop;
    TestPipe pipe;
    ASSERT_GE(pipe.read, 0);
    bool done = false;
    loop.watchDescriptor(pipe.read, vxRunLoop::kReadable, [&](int) {
      char byte;
      EXPECT_EQ(::read(pipe.read, &byte, 1), 1);
      done = true;
    });
    if (c.withTimer) loop.addOneShotTimer(30, [&] { done = true; });
    std::thread writer;
    if (!c.withTimer)
      writer = std::thread([&] {
        usleep(50000);
        EXPECT_EQ(::write(pipe.write, "x", 1), 1);
      });
    // The bound of each wait is far beyond what either case needs.
    for (int round = 0; round < 5 && !done; ++round) loop.processEvents(2000);
    if (writer.joinable()) writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(loop.wakeups(), 1);
  }
}
