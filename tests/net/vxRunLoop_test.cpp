// The handles that own a run loop's timers and watches, and the translation
// of poll(2) results, on the headless loop.
#include "vxRunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "TestPipe.h"
#include "vxPollRunLoop.h"

namespace {

static_assert(!std::is_copy_constructible_v<vxRunLoop::TimerHandle>);
static_assert(!std::is_copy_constructible_v<vxRunLoop::WatchHandle>);
static_assert(std::is_nothrow_move_assignable_v<vxRunLoop::TimerHandle>);
static_assert(std::is_nothrow_move_assignable_v<vxRunLoop::WatchHandle>);

// A few rounds without waiting, enough for anything already due or ready.
void spin(vxPollRunLoop& loop, int rounds = 3) {
  for (int i = 0; i < rounds; ++i) loop.processEvents(0);
}

TEST(vxRunLoopHandles, DestroyingOrReassigningATimerHandleCancelsIt) {
  vxPollRunLoop loop;
  int fired = 0;
  {
    vxRunLoop::TimerHandle timer = loop.repeatingTimer(0, [&] { ++fired; });
    EXPECT_TRUE(timer);
    EXPECT_EQ(loop.timerCount(), 1);
    spin(loop);
  }
  int firedWhileOwned = fired;
  EXPECT_GT(firedWhileOwned, 0);
  EXPECT_EQ(loop.timerCount(), 0);
  spin(loop);
  EXPECT_EQ(fired, firedWhileOwned);

  // Assigning a new timer cancels the old one; cancel() empties the handle.
  int first = 0, second = 0;
  vxRunLoop::TimerHandle timer = loop.repeatingTimer(0, [&] { ++first; });
  timer = loop.repeatingTimer(0, [&] { ++second; });
  EXPECT_EQ(loop.timerCount(), 1);
  spin(loop);
  EXPECT_EQ(first, 0);
  EXPECT_GT(second, 0);
  timer.cancel();
  EXPECT_FALSE(timer);
  EXPECT_EQ(loop.timerCount(), 0);
}

TEST(vxRunLoopHandles, MovingAHandleKeepsItsTimerOrWatchAlive) {
  vxPollRunLoop loop;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  int ticks = 0, reads = 0;
  std::vector<vxRunLoop::TimerHandle> timers;
  std::vector<vxRunLoop::WatchHandle> watches;
  {
    vxRunLoop::TimerHandle timer = loop.repeatingTimer(0, [&] { ++ticks; });
    vxRunLoop::WatchHandle watch =
        loop.watch(pipe.read, vxRunLoop::kReadable, [&](int) { ++reads; });
    vxRunLoop::Id timerId = timer.id();
    timers.push_back(std::move(timer));
    watches.push_back(std::move(watch));
    EXPECT_FALSE(timer);
    EXPECT_FALSE(watch);
    EXPECT_EQ(timers.back().id(), timerId);
    // Growing the vector moves the handles again.
    for (int i = 0; i < 20; ++i) timers.emplace_back();
  }
  EXPECT_EQ(loop.timerCount(), 1);
  EXPECT_EQ(loop.watchCount(), 1);
  ASSERT_EQ(write(pipe.write, "x", 1), 1);
  spin(loop);
  EXPECT_GT(ticks, 0);
  EXPECT_GT(reads, 0);

  // setEvents reaches the loop: asking for nothing silences the watch.
  watches.front().setEvents(0);
  int readsBefore = reads;
  spin(loop);
  EXPECT_EQ(reads, readsBefore);

  timers.clear();
  watches.clear();
  EXPECT_EQ(loop.timerCount(), 0);
  EXPECT_EQ(loop.watchCount(), 0);
}

TEST(vxRunLoopHandles, ReleaseLeavesTheTimerToItsId) {
  vxPollRunLoop loop;
  int fired = 0;
  vxRunLoop::Id id;
  {
    vxRunLoop::TimerHandle timer = loop.repeatingTimer(0, [&] { ++fired; });
    id = timer.release();
  }
  spin(loop);
  EXPECT_GT(fired, 0);
  loop.cancelTimer(id);
  EXPECT_EQ(loop.timerCount(), 0);

  // A one-shot timer is gone once it fires; its handle's cancel is harmless.
  vxRunLoop::TimerHandle once = loop.oneShotTimer(0, [&] { ++fired; });
  spin(loop);
  EXPECT_EQ(loop.timerCount(), 0);
  once.cancel();
  vxRunLoop::TimerHandle other = loop.repeatingTimer(1000, [] {});
  once = vxRunLoop::TimerHandle();
  EXPECT_EQ(loop.timerCount(), 1);
}

// An owner that drops itself from its own callback, the usual way a
// finished object goes.
TEST(vxRunLoopHandles, AHandleMayBeDestroyedInsideItsOwnCallback) {
  vxPollRunLoop loop;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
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
  spin(loop, 5);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(loop.timerCount(), 0);
  EXPECT_EQ(loop.watchCount(), 0);
}

TEST(vxRunLoopPollEvents, TranslatesEveryPollResult) {
  const int kBoth = vxRunLoop::kReadable | vxRunLoop::kWritable;
  struct Case {
    short revents;
    int events;
  } cases[] = {
      {0, 0},
      {POLLIN, vxRunLoop::kReadable},
      {POLLPRI, vxRunLoop::kReadable},
      {POLLOUT, vxRunLoop::kWritable},
      {POLLIN | POLLOUT, kBoth},
      // An error or hang-up is both, so that the owner's next read or write
      // finds it.
      {POLLERR, kBoth},
      {POLLHUP, kBoth},
      {POLLIN | POLLHUP, kBoth},
      {POLLNVAL, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vxRunLoop::eventsFromPoll(c.revents), c.events) << "revents " << c.revents;

  EXPECT_EQ(vxRunLoop::pollEventsFor(0), 0);
  EXPECT_EQ(vxRunLoop::pollEventsFor(vxRunLoop::kReadable), POLLIN);
  EXPECT_EQ(vxRunLoop::pollEventsFor(vxRunLoop::kWritable), POLLOUT);
  EXPECT_EQ(vxRunLoop::pollEventsFor(kBoth), POLLIN | POLLOUT);
}

// A closed pipe end reaches a watcher as both events, through the loop.
TEST(vxRunLoopPollEvents, AHangUpReachesTheWatchAsBoth) {
  vxPollRunLoop loop;
  TestPipe pipe;
  ASSERT_GE(pipe.read, 0);
  close(pipe.write);
  pipe.write = -1;
  int seen = -1;
  vxRunLoop::WatchHandle watch = loop.watch(pipe.read, vxRunLoop::kReadable, [&](int events) {
    seen = events;
    watch.remove();
  });
  spin(loop);
  EXPECT_EQ(seen, vxRunLoop::kReadable | vxRunLoop::kWritable);
}

}  // namespace
