// The users table against a plain model: lookups, arrival order through
// removals, packing and growth, and the nick list's pruning.
#include "vxUserTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vxMessage.h"
#include "vxUser.h"

namespace {

std::vector<std::string> nicksInOrder(const vxUserTable& table) {
  std::vector<std::string> nicks;
  for (const vxUser* user : table) nicks.push_back(user->getNick());
  return nicks;
}

// Random adds and removals over a small pool of nicks, so that nicks leave
// and come back, probe runs wrap around the index and the array is packed
// and grown many times; after every step the table matches the model.
TEST(vxUserTable, MatchesAModelThroughAddsAndRemovals) {
  std::mt19937 random(18);
  std::vector<std::string> pool;
  for (int i = 0; i < 400; i++) pool.push_back("u" + std::to_string(i * 7919 % 1000));
  std::vector<std::string> model;
  vxUserTable table;
  for (int step = 0; step < 20000; step++) {
    const std::string& nick = pool[random() % pool.size()];
    auto at = std::find(model.begin(), model.end(), nick);
    bool present = at != model.end();
    ASSERT_EQ(table.contains(nick.c_str()), present) << nick << " at step " << step;
    // Adds win two times out of three while the table is small, so that it
    // fills up before it drains.
    bool add = !present && (random() % 3 != 0 || model.size() < 200);
    // The removal count moves exactly when somebody leaves.
    uint64_t removals = table.removalCount();
    if (add) {
      table.add(new vxUser(nick.c_str()));
      model.push_back(nick);
      ASSERT_EQ(table.removalCount(), removals);
    } else if (present) {
      ASSERT_TRUE(table.remove(nick.c_str()));
      model.erase(at);
      ASSERT_GT(table.removalCount(), removals);
    } else {
      ASSERT_FALSE(table.remove(nick.c_str()));
      ASSERT_EQ(table.removalCount(), removals);
    }
    ASSERT_EQ(table.numItems(), static_cast<int>(model.size()));
    if (step % 97 == 0) {
      ASSERT_EQ(nicksInOrder(table), model) << "at step " << step;
    }
  }
  EXPECT_EQ(nicksInOrder(table), model);
  for (const std::string& nick : model) {
    vxUser* user = table.get(nick.c_str());
    ASSERT_NE(user, nullptr) << nick;
    EXPECT_EQ(user->getNick(), nick);
  }
}

TEST(vxUserTable, GetFindsTheUserItselfAndNothingForOtherNicks) {
  vxUserTable table;
  EXPECT_EQ(table.get("nobody"), nullptr);
  vxUser* alice = new vxUser("alice");
  table.add(alice);
  table.add(new vxUser("Alice"));
  EXPECT_EQ(table.get("alice"), alice);
  EXPECT_NE(table.get("Alice"), alice);
  for (const char* other : {"alic", "alice ", "", "bob"})
    EXPECT_EQ(table.get(other), nullptr) << other;
}

TEST(vxUserTable, KeepOnlyPrunesToTheListInArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    const char* nickList;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"some leave", {"a", "b", "c", "d"}, "$NickList d$$b$$x$$|", {"b", "d"}},
      {"all stay", {"a", "b"}, "$NickList b$$a$$b$$|", {"a", "b"}},
      {"all leave", {"a", "b"}, "$NickList x$$|", {}},
      {"empty table", {}, "$NickList a$$|", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxUserTable table;
    for (const std::string& nick : c.before) table.add(new vxUser(nick.c_str()));
    vxMessage list(c.nickList);
    ASSERT_EQ(list.getType(), vxMessage::NickList);
    uint64_t removals = table.removalCount();
    table.keepOnly(&list);
    EXPECT_EQ(nicksInOrder(table), c.after);
    EXPECT_EQ(table.removalCount() != removals, c.after.size() != c.before.size());
    EXPECT_EQ(table.numItems(), static_cast<int>(c.after.size()));
    // The index still finds every kept user after the repacking.
    for (const std::string& nick : c.after) EXPECT_TRUE(table.contains(nick.c_str())) << nick;
    table.add(new vxUser("late"));
    EXPECT_EQ(nicksInOrder(table).back(), "late");
  }
}

TEST(vxUserTable, ClearEmptiesAndTheTableIsUsableAgain) {
  vxUserTable table;
  for (int i = 0; i < 100; i++) table.add(new vxUser(("n" + std::to_string(i)).c_str()));
  table.clear();
  EXPECT_EQ(table.numItems(), 0);
  EXPECT_TRUE(nicksInOrder(table).empty());
  EXPECT_FALSE(table.contains("n5"));
  table.add(new vxUser("n5"));
  EXPECT_EQ(nicksInOrder(table), std::vector<std::string>{"n5"});
}

}  // namespace
