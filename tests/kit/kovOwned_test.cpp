#include "kovOwned.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include <unistd.h>

#include "kovAlloc.h"

namespace {

char* newText(const char* text) {
  char* block = static_cast<char*>(kovAlloc(static_cast<int>(strlen(text)) + 1));
  strcpy(block, text);
  return block;
}

static_assert(!std::is_copy_constructible_v<kovOwned<char>>);
static_assert(!std::is_copy_assignable_v<kovOwned<char>>);
static_assert(std::is_nothrow_move_constructible_v<kovOwned<char>>);
// Only a const pointer comes out implicitly, so kovFree(owner) does not build.
static_assert(!std::is_convertible_v<kovOwned<char>, void*>);
static_assert(std::is_convertible_v<kovOwned<char>, const char*>);

TEST(kovOwned, FreesThroughTheCheckedAllocatorWhenDestroyed) {
  long before = kovLiveBlockCount();
  {
    kovOwned<char> text(newText("hub"));
    EXPECT_EQ(kovLiveBlockCount(), before + 1);
    EXPECT_STREQ(text, "hub");
    text.get()[0] = 'p';
    EXPECT_STREQ(text.get(), "pub");
  }
  EXPECT_EQ(kovLiveBlockCount(), before);
  // A default or empty owner has nothing to free.
  {
    kovOwned<char> none;
    EXPECT_EQ(none.get(), nullptr);
  }
  { kovOwned<int> none(nullptr); }
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(kovOwned, MovingHandsOverTheBlockAndFreesOnlyOnce) {
  long before = kovLiveBlockCount();
  {
    kovOwned<char> first(newText("a"));
    char* block = first.get();
    kovOwned<char> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), block);

    // Assigning frees what the target held before.
    kovOwned<char> third(newText("b"));
    EXPECT_EQ(kovLiveBlockCount(), before + 2);
    third = std::move(second);
    EXPECT_EQ(kovLiveBlockCount(), before + 1);
    EXPECT_EQ(third.get(), block);
    kovOwned<char>& alias = third;
    third = std::move(alias);
    EXPECT_EQ(third.get(), block);
  }
  // A double free would have ended the process in kovFree.
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(kovOwned, ReleaseAndResetPassTheBlockOn) {
  long before = kovLiveBlockCount();
  char* taken;
  {
    kovOwned<char> text(newText("kept"));
    taken = text.release();
    EXPECT_EQ(text.get(), nullptr);
  }
  EXPECT_EQ(kovLiveBlockCount(), before + 1);
  EXPECT_STREQ(taken, "kept");

  kovOwned<char> holder(taken);
  holder.reset(newText("new"));
  EXPECT_EQ(kovLiveBlockCount(), before + 1);
  EXPECT_STREQ(holder, "new");
  holder.reset(holder.get());  // the same block again is kept, not freed
  EXPECT_STREQ(holder, "new");
  holder.reset();
  EXPECT_EQ(kovLiveBlockCount(), before);
}

TEST(kovOwned, HoldsBlocksOfAnyType) {
  long before = kovLiveBlockCount();
  {
    kovOwned<int> numbers(static_cast<int*>(kovAlloc(4 * static_cast<int>(sizeof(int)))));
    for (int i = 0; i < 4; ++i) numbers.get()[i] = i * i;
    EXPECT_EQ(numbers.get()[3], 9);
  }
  EXPECT_EQ(kovLiveBlockCount(), before);
}

// The owner's release goes through the checked allocator, whose checks stay
// in force: a block overrun while owned is caught when the owner lets go.
TEST(kovOwnedDeathTest, ReleasesThroughTheCheckedFree) {
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the reports go to standard output
        {
          kovOwned<char> text(static_cast<char*>(kovAlloc(8)));
          text.get()[8] = 0;
        }
        fflush(stdout);
      },
      "Over Run!In block of 8 bytes");
}

}  // namespace
