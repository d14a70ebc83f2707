/*
 * Checks the vxUser record on its way between $MyINFO messages, table rows and the stored identity
 * settings. A user starts with a nick and placeholder texts, which readMyINFO, the setters or
 * copyInfo replace; makeMyINFO and makeRow turn the record back into a message or a row. The texts
 * share one block of memory, so many cases check that changing one leaves the others intact. The
 * IdentityTest cases work on a fresh settings store: cleaning rewrites forbidden bytes there, and
 * syncing copies the cleaned settings into a user and calls a global hook.
 */
#include "vxUser.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <cstdint>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovPreferences.h"
#include "vxMessage.h"
#include "vxSettingsKeys.h"

namespace {

using namespace vxSettings;

// A user known by name alone carries these texts until something replaces them, and they also show
// up in table rows.
TEST(vxUser, NamedUserKeepsPlaceholders) {
  vxMessage hello("$Hello bob|");
  vxUser user(hello.getArg(0));
  EXPECT_STREQ(user.getNick(), "bob");
  EXPECT_STREQ(user.getDescription(), "fdesc");
  EXPECT_STREQ(user.getConnectionType(), "conspeed");
  EXPECT_STREQ(user.getEmail(), "email");
  EXPECT_EQ(user.getSharedBytes(), 0);
}

TEST(vxUser, ReadsReceivedMyINFO) {
  struct Case {
    const char* text;
    const char* description;
    const char* connectionType;
    const char* email;
    int64_t shared;
  };
  // The connection field ends in a status byte, which readMyINFO cuts off: DSL followed by \x01
  // gives DSL. A field with nothing but that byte becomes empty, and an empty share size reads as
  // 0. The last case uses the largest share size that fits.
  const Case cases[] = {
      {"$MyINFO $ALL bob I share stuff$ $DSL\x01$$1073741824$|", "I share stuff", "DSL", "",
       1073741824},
      // Mode letter and extra status bits, as relaying hubs send them.
      {"$MyINFO $ALL bob d$A$Cable\x0b$b@x$0005$|", "d", "Cable", "b@x", 5},
      {"$MyINFO $ALL bob $ $\x01$$$|", "", "", "", 0},
      // A connection field without its status byte loses its last letter;
      // an empty one stays empty.
      {"$MyINFO $ALL bob d$ $DSL$e$1$|", "d", "DS", "e", 1},
      {"$MyINFO $ALL bob d$ $$e$1$|", "d", "", "e", 1},
      // Latin-1 bytes, spaces and a client tag pass through untouched.
      {"$MyINFO $ALL bob caf\xe9 <++ V:0.7,M:P,H:1/0/0,S:3>$ $LAN(T1)\x01$\xe9@x y$"
       "9223372036854775807$|",
       "caf\xe9 <++ V:0.7,M:P,H:1/0/0,S:3>", "LAN(T1)", "\xe9@x y", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vxMessage info(c.text);
    ASSERT_EQ(info.getType(), vxMessage::MyINFO);
    vxUser user(info.getArg(1));
    EXPECT_TRUE(user.readMyINFO(&info));
    EXPECT_STREQ(user.getNick(), "bob");
    EXPECT_STREQ(user.getDescription(), c.description);
    EXPECT_STREQ(user.getConnectionType(), c.connectionType);
    EXPECT_STREQ(user.getEmail(), c.email);
    EXPECT_EQ(user.getSharedBytes(), c.shared);
  }
}

// A share size that is no decimal number within 64 bits makes the whole
// message an error: nothing of it is taken, and a huge size never wraps.
TEST(vxUser, RefusesMyINFOWithABadShareSize) {
  // Signs, separators, units and leading spaces are refused. 9223372036854775808 is one more than
  // int64_t can hold.
  const char* const sizes[] = {
      "-5", "1,073", "12k", " 12", "+7", "9223372036854775808", "12345678901234567890123456"};
  for (const char* size : sizes) {
    SCOPED_TRACE(size);
    std::string text = std::string("$MyINFO $ALL bob new$ $DSL\x01$e$") + size + "$|";
    vxMessage info(text.c_str());
    ASSERT_EQ(info.getType(), vxMessage::MyINFO);
    vxUser user("bob");
    // The message has its new description in front of the bad size, so a reader that stored fields
    // as it went would leave "new" here.
    user.setDescription("old");
    user.setSharedBytes(int64_t{77});
    EXPECT_FALSE(user.readMyINFO(&info));
    EXPECT_STREQ(user.getDescription(), "old");
    EXPECT_EQ(user.getSharedBytes(), 77);
  }
}

// Texts past 64 KiB, and a later $MyINFO with shorter ones, so that every
// field is found wherever it starts in the user's block.
TEST(vxUser, ReadsLongTextsAndThenShortOnes) {
  // Each text alone is longer than 65535 bytes, so positions in the block do not fit in 16 bits.
  std::string description(70000, 'd'), email(66000, 'e'), type(65600, 't');
  std::string text = "$MyINFO $ALL bob " + description + "$ $" + type + "\x01$" + email + "$12$|";
  vxMessage big(text.c_str());
  ASSERT_EQ(big.getType(), vxMessage::MyINFO);
  vxUser user("bob");
  ASSERT_TRUE(user.readMyINFO(&big));
  EXPECT_EQ(user.getDescription(), description);
  EXPECT_EQ(user.getConnectionType(), type);
  EXPECT_EQ(user.getEmail(), email);
  // Read into the same user, whose fields now have to be found at much lower positions.
  vxMessage small("$MyINFO $ALL bob s$ $C\x01$m$3$|");
  ASSERT_TRUE(user.readMyINFO(&small));
  EXPECT_STREQ(user.getNick(), "bob");
  EXPECT_STREQ(user.getDescription(), "s");
  EXPECT_STREQ(user.getConnectionType(), "C");
  EXPECT_STREQ(user.getEmail(), "m");
  EXPECT_EQ(user.getSharedBytes(), 3);
}

// Each setter changes its own text only, also when the new text is one of
// the user's own (the texts share one block, which a setter replaces).
TEST(vxUser, EachSetterChangesOnlyItsText) {
  struct Case {
    const char* name;
    void (*change)(vxUser&);
    std::vector<std::string> expected;  // nick, description, type, e-mail
  };
  // In the cases with the user's own text, the argument points into the block that the setter
  // replaces. The new block has to be filled before the old one is freed, or the setter would read
  // freed memory.
  const Case cases[] = {
      {"nick", [](vxUser& u) { u.setNick("carol"); }, {"carol", "d", "t", "e"}},
      {"description",
       [](vxUser& u) { u.setDescription("longer text"); },
       {"bob", "longer text", "t", "e"}},
      {"type", [](vxUser& u) { u.setConnectionType(""); }, {"bob", "d", "", "e"}},
      {"e-mail", [](vxUser& u) { u.setEmail("mail@x"); }, {"bob", "d", "t", "mail@x"}},
      {"own nick as e-mail", [](vxUser& u) { u.setEmail(u.getNick()); }, {"bob", "d", "t", "bob"}},
      {"own e-mail as nick", [](vxUser& u) { u.setNick(u.getEmail()); }, {"e", "d", "t", "e"}},
      {"own type as description",
       [](vxUser& u) { u.setDescription(u.getConnectionType()); },
       {"bob", "t", "t", "e"}},
      {"copy of itself", [](vxUser& u) { u.copyInfo(&u); }, {"bob", "d", "t", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxUser user("bob");
    user.setDescription("d");
    user.setConnectionType("t");
    user.setEmail("e");
    // The share size is a number outside the texts; the check at the end shows that no setter
    // disturbs it.
    user.setSharedBytes(int64_t{9});
    c.change(user);
    std::vector<std::string> got = {user.getNick(), user.getDescription(), user.getConnectionType(),
                                    user.getEmail()};
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(user.getSharedBytes(), 9);
  }
}

TEST(vxUser, MyINFOLayoutRoundTrips) {
  vxUser me("me");
  me.setDescription("my files");
  me.setConnectionType("DSL");
  me.setEmail("me@example.org");
  // 5 GiB is more than 32 bits can hold, so a narrower type on either side would show.
  me.setSharedBytes(int64_t{5368709120});
  // makeMyINFO hands over a new message that the caller deletes. It adds the \x01 status byte
  // after the connection type, which readMyINFO takes off again.
  vxMessage* sent = me.makeMyINFO();
  EXPECT_STREQ(sent->toString(), "$MyINFO $ALL me my files$ $DSL\x01$me@example.org$5368709120$|");
  vxMessage received(sent->toString());
  vxUser other("me");
  other.readMyINFO(&received);
  EXPECT_STREQ(other.getDescription(), "my files");
  EXPECT_STREQ(other.getConnectionType(), "DSL");
  EXPECT_STREQ(other.getEmail(), "me@example.org");
  EXPECT_EQ(other.getSharedBytes(), 5368709120);
  delete sent;
}

TEST(vxUser, CloneCopiesAllAndCopyInfoKeepsTheNick) {
  vxUser source("alice");
  source.setDescription("d");
  source.setConnectionType("c");
  source.setEmail("e");
  // This overload takes the size as decimal text.
  source.setSharedBytes("42");
  // The clone belongs to the caller. Unlike copyInfo, it takes the nick too.
  vxUser* copy = source.clone();
  EXPECT_STREQ(copy->getNick(), "alice");
  vxUser target("bob");
  target.copyInfo(&source);
  for (const vxUser* u : {static_cast<const vxUser*>(copy), static_cast<const vxUser*>(&target)}) {
    EXPECT_STREQ(u->getDescription(), "d");
    EXPECT_STREQ(u->getConnectionType(), "c");
    EXPECT_STREQ(u->getEmail(), "e");
    EXPECT_EQ(u->getSharedBytes(), 42);
  }
  EXPECT_STREQ(target.getNick(), "bob");
  delete copy;
  // Replacing a field by its own text.
  target.setNick(target.getNick());
  EXPECT_STREQ(target.getNick(), "bob");
}

TEST(vxUser, RowsShowAndSortByShare) {
  vxUser user("bob");
  user.setSharedBytes(int64_t{1610612736});
  user.setDescription("d");
  user.setEmail("e");
  user.setConnectionType("c");
  // The size column shows rounded text, 1.5 * 2^30 bytes as "1.50 GB", while the exact number is
  // kept under "size". Sorting by the text would put "1.50 GB" before "1.50 KB".
  kovDatum* row = user.makeRow();
  ASSERT_EQ(row->argc(), 5);
  const char* columns[] = {"bob", "1.50 GB", "d", "e", "c"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(row->column(i), columns[i]) << i;
  EXPECT_EQ(row->int64Val("size"), 1610612736);

  vxUser renamed("carol");
  renamed.setSharedBytes(int64_t{1536});
  renamed.setDescription("d2");
  // The nick column is left alone, so the row still says bob. Texts that were not set overwrite
  // the old ones with their placeholders.
  renamed.updateRow(row);
  const char* updated[] = {"bob", "1.50 KB", "d2", "email", "conspeed"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(row->column(i), updated[i]) << i;
  EXPECT_EQ(row->int64Val("size"), 1536);
  delete row;
}

TEST(vxUserDeathTest, NullTextsNameTheArgument) {
  struct Case {
    void (*misuse)(vxUser&);
    const char* expected;
  };
  const Case cases[] = {
      {[](vxUser& u) { u.setDescription(nullptr); }, "desc != NULL"},
      {[](vxUser& u) { u.setConnectionType(nullptr); }, "conSpeed != NULL"},
      {[](vxUser& u) { u.setEmail(nullptr); }, "email != NULL"},
      {[](vxUser& u) { u.setSharedBytes(static_cast<const char*>(nullptr)); }, "bytes != NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The statement runs in a child process, and EXPECT_DEATH matches what that process writes to
    // stderr. Pointing stdout at stderr lets a message printed on stdout match too.
    EXPECT_DEATH(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          vxUser user("x");
          c.misuse(user);
        },
        c.expected);
  }
}

class IdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so the empty defaults file is on
    // disk before the preferences are created.
    std::ofstream(root + "/defaults.config") << "";
    prefs = new kovPreferences((root + "/VXSettings.config").c_str(),
                               (root + "/defaults.config").c_str());
  }
  void TearDown() override {
    // The hook is global and its context may point to a local variable of the test that has just
    // ended, so it must not outlive the test.
    setMyInfoDidChangeHook(nullptr, nullptr);
    delete prefs;
  }

  // The keys in store order; a key that is written moves to the end.
  std::vector<std::string> keyOrder() {
    std::vector<std::string> keys;
    kovHashTable::Enumerator* e = prefs->table()->enumerator();
    while (e->hasNext()) {
      // next has to come before currentKey: it moves the enumerator onto the entry.
      e->next();
      keys.push_back(e->currentKey());
    }
    delete e;
    return keys;
  }

  // Declared before root, which refers to the path inside it. The preferences are deleted in
  // TearDown, while this folder still exists.
  ScratchFolder scratch_{"vxUser"};
  const std::string& root = scratch_.path();
  kovPreferences* prefs = nullptr;
};

TEST_F(IdentityTest, CleaningReplacesForbiddenBytesAndCuts) {
  struct Case {
    const char* key;
    std::string stored;
    std::string cleaned;
  };
  // A name is cut to 12 characters and a description to 25. Spaces become underscores in a name
  // but stay in a description. A connection type of exactly 25 characters is kept whole.
  const Case cases[] = {
      {vxName, "my nick|x", "my_nick_x"},
      {vxName, "abcdefghijklmnopqrst", "abcdefghijkl"},
      {vxName, "\x05\x08`~$?| ", "________"},
      {vxName, "alice", "alice"},
      {vxName, "", ""},
      {vxFileDescription, "I share $ lots of great files!", "I share _ lots of great f"},
      {vxFileDescription, "spaces are fine", "spaces are fine"},
      {vxEmail, "a?b~c`d|e@x", "a_b_c_d_e@x"},
      {vxConnectionType, "\x05\x08", "__"},
      {vxConnectionType, "1234567890123456789012345", "1234567890123456789012345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    prefs->setString(c.key, c.stored.c_str());
    // Another key set afterwards shows whether cleaning wrote the setting.
    prefs->setString("marker", "x");
    cleanIdentitySettings(prefs);
    EXPECT_STREQ(prefs->getString(c.key, "missing"), c.cleaned.c_str());
    // Settings from earlier cases are already clean and stay where they are, so a key behind the
    // marker was written by this call. A value that needs no change must not be written again.
    bool written = keyOrder().back() != "marker";
    EXPECT_EQ(written, c.stored != c.cleaned);
  }
}

TEST_F(IdentityTest, UnsetSettingsAreNotWritten) {
  // Cleaning must not store empty values for settings that were never set.
  cleanIdentitySettings(prefs);
  EXPECT_TRUE(keyOrder().empty());
}

// The context pointer is the one given to setMyInfoDidChangeHook, here the address of the test's
// counter.
void countCall(void* context) { ++*static_cast<int*>(context); }

TEST_F(IdentityTest, SyncCopiesCleanedSettingsAndTellsTheListener) {
  int calls = 0;
  setMyInfoDidChangeHook(countCall, &calls);
  vxUser self("old");
  self.setSharedBytes(int64_t{99});
  // Without a nick setting the current nick stays.
  prefs->setString(vxFileDescription, "music?");
  // Unset settings other than the nick replace the placeholders with empty texts: the connection
  // type goes from "conspeed" to "". The share size does not come from the settings and stays.
  syncMyNickWithPrefs(prefs, &self);
  EXPECT_STREQ(self.getNick(), "old");
  EXPECT_STREQ(self.getDescription(), "music_");
  EXPECT_STREQ(self.getConnectionType(), "");
  EXPECT_STREQ(self.getEmail(), "");
  EXPECT_EQ(self.getSharedBytes(), 99);
  EXPECT_EQ(calls, 1);

  // A window's copy made before a nick change keeps its nick through
  // copyInfo; a copy made afterwards has the new one.
  vxUser* openedBefore = self.clone();
  // The space is forbidden in a name, so the sync also writes "new_nick" back to the store.
  prefs->setString(vxName, "new nick");
  prefs->setString(vxEmail, "me@x");
  syncMyNickWithPrefs(prefs, &self);
  EXPECT_STREQ(self.getNick(), "new_nick");
  EXPECT_STREQ(prefs->getString(vxName, ""), "new_nick");
  // Brings the new e-mail but leaves the nick "old", which is what the two messages below show in
  // arguments 1 and 4.
  openedBefore->copyInfo(&self);
  vxUser* openedAfter = self.clone();
  vxMessage* before = openedBefore->makeMyINFO();
  vxMessage* after = openedAfter->makeMyINFO();
  EXPECT_STREQ(before->getArg(1), "old");
  EXPECT_STREQ(before->getArg(4), "me@x");
  EXPECT_STREQ(after->getArg(1), "new_nick");
  // Two settings changed before the second sync, yet the hook ran once for it: it is called per
  // sync, not per setting.
  EXPECT_EQ(calls, 2);
  delete before;
  delete after;
  delete openedBefore;
  delete openedAfter;
}

}  // namespace
