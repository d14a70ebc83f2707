/*
 * Pins down how a queued transfer turns names chosen by a peer into paths on disk, and how it is
 * written as one "|"-separated text and read back. The fixture gives each of its tests a scratch
 * HOME, so the folder table points there; a test that needs settings creates vxPrefs and leaves it
 * to TearDown. The serialisation checks go both ways: toString gives the text, and parse gives a
 * new object that the caller deletes, or null for a text it refuses.
 */
#include "vxQueuedFile.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ScratchHome.h"
#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxSettingsKeys.h"

namespace {

// A folder table under a scratch HOME, so that downloadsDir and listsDir
// point into the scratch folder.
class vxQueuedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxQueuedFileTest"));
    scratch_ = home_.path();
  }

  void TearDown() override {
    // vxPrefs is a global that some tests set and none delete. It has to be null again afterwards,
    // or the next test would take its folders and list name from these settings.
    if (vxPrefs != nullptr) kovDeleteAndPoison(vxPrefs);
    vxPrefs = nullptr;
    home_.leave();
  }

  std::string scratch_;
  ScratchHome home_;
};

// The local name is what follows the last backslash, with each "/" turned into "_", so
// "music\a/../../b.txt" becomes "a/../../b.txt" and then "a_.._.._b.txt". A result that is empty,
// "." or ".." becomes "_", since it would name a folder; "..." is an ordinary name and stays.
TEST_F(vxQueuedFileTest, LocalNamesFromPeersStayInsideTheDownloadFolder) {
  struct Case {
    const char* remotePath;
    const char* localName;
  };
  const Case cases[] = {
      {"music\\a/../../b.txt", "a_.._.._b.txt"},
      {"Music\\Live\\track.mp3", "track.mp3"},
      {"noslash.txt", "noslash.txt"},
      {"/etc/passwd", "_etc_passwd"},
      {"share\\..", "_"},
      {"share\\.", "_"},
      {"share\\", "_"},
      {"..", "_"},
      {"", "_"},
      {"share\\...", "..."},
      {"share\\.hidden", ".hidden"},
      {"share\\../x", ".._x"},
      {"a\\b\\//", "__"},
      // Names arrive in Latin-1; files on disk are named in UTF-8.
      {"Music\\caf\xE9 \xBD.mp3", "caf\xC3\xA9 \xC2\xBD.mp3"},
  };
  for (const Case& c : cases) {
    vxQueuedFile file("bob", c.remotePath, 10, 0, nullptr);
    EXPECT_EQ(std::string(file.getLocalPath()), std::string(downloadsDir) + c.localName)
        << c.remotePath;
    // Cleaning applies to the local name alone; the remote path keeps the bytes it was given,
    // Latin-1 included.
    EXPECT_STREQ(file.getRemotePath(), c.remotePath);
  }
}

// The nick is cleaned in the same way before ".vxlst" is added, so "..", "." and an empty nick all
// lead to "_.vxlst". getNick still returns the nick as given.
TEST_F(vxQueuedFileTest, ListRequestsNameTheCacheAfterTheSafeNick) {
  struct Case {
    const char* nick;
    const char* fileName;
  };
  const Case cases[] = {{"alice", "alice.vxlst"},
                        {"..", "_.vxlst"},
                        {".", "_.vxlst"},
                        {"", "_.vxlst"},
                        {"../../.ssh/x", ".._.._.ssh_x.vxlst"},
                        {"[ops]bob", "[ops]bob.vxlst"}};
  for (const Case& c : cases) {
    vxQueuedFile list(c.nick);
    EXPECT_TRUE(list.isFileList());
    EXPECT_EQ(list.getFlags(), 16);
    EXPECT_EQ(list.getSize(), 0);
    EXPECT_STREQ(list.getRemotePath(), "MyList.VxLst");
    EXPECT_STREQ(list.getNick(), c.nick);
    EXPECT_EQ(std::string(list.getLocalPath()), std::string(listsDir) + c.fileName) << c.nick;
  }
}

// NetListName names the plain list; a name the request could not carry
// falls back to the default.
TEST_F(vxQueuedFileTest, ListRequestsUseTheConfiguredListName) {
  std::string settings = scratch_ + "/settings.config";
  vxPrefs = new kovPreferences(settings.c_str(), nullptr);
  // A "|" in the name would split the serialised form into one field too many; "$" and an empty
  // setting fall back in the same way.
  const std::pair<const char*, const char*> cases[] = {
      {"Other.Lst", "Other.Lst"},  {"files.xml.bz2", "files.xml.bz2"}, {"", "MyList.VxLst"},
      {"My$List", "MyList.VxLst"}, {"My|List", "MyList.VxLst"},
  };
  for (const auto& [setting, name] : cases) {
    // Changed before each request: the name is looked up when the request is built, not once at
    // the start.
    vxPrefs->setString(vxSettings::NetListName, setting);
    EXPECT_STREQ(plainListName(), name) << setting;
    vxQueuedFile list("bob");
    EXPECT_STREQ(list.getRemotePath(), name) << setting;
  }
}

TEST_F(vxQueuedFileTest, DownloadFolderSettingIsUsedWithOrWithoutItsSlash) {
  vxPrefs = new kovPreferences((scratch_ + "/prefs.config").c_str(), nullptr);
  vxPrefs->setString(vxSettings::vxDownloadDirectory, "/srv/get");
  vxQueuedFile bare("bob", "x\\song.ogg", 1, 0, nullptr);
  EXPECT_STREQ(bare.getLocalPath(), "/srv/get/song.ogg");
  vxPrefs->setString(vxSettings::vxDownloadDirectory, "/srv/get/");
  vxQueuedFile slashed("bob", "x\\song.ogg", 1, 0, nullptr);
  EXPECT_STREQ(slashed.getLocalPath(), "/srv/get/song.ogg");
  // A local path passed in wins over the folder setting and is taken as it stands.
  vxQueuedFile given("bob", "x\\song.ogg", 1, 0, "/elsewhere/s.ogg");
  EXPECT_STREQ(given.getLocalPath(), "/elsewhere/s.ogg");
}

TEST_F(vxQueuedFileTest, SerialisedFormRoundTrips) {
  // The size needs 64 bits: 5000000000 cut to 32 bits would come back as 705032704.
  vxQueuedFile file("bob", "Share\\big.iso", 5000000000LL, 0, "/d/big.iso");
  EXPECT_STREQ(file.toString(), "0|0|5000000000|/d/big.iso|Share\\big.iso|bob|");
  // The text has to follow a later change; a string built once in the constructor would still say
  // /d/big.iso.
  file.setLocalPath("/e/big.iso");
  EXPECT_STREQ(file.toString(), "0|0|5000000000|/e/big.iso|Share\\big.iso|bob|");

  vxQueuedFile* back = vxQueuedFile::parse(file.toString());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getFlags(), 0);
  EXPECT_EQ(back->getSize(), 5000000000LL);
  EXPECT_STREQ(back->getLocalPath(), "/e/big.iso");
  EXPECT_STREQ(back->getRemotePath(), "Share\\big.iso");
  EXPECT_STREQ(back->getNick(), "bob");
  delete back;

  // Being a list request has to survive the text form, since parse gets nothing else to tell it
  // from a download.
  vxQueuedFile list("carol");
  vxQueuedFile* listBack = vxQueuedFile::parse(list.toString());
  ASSERT_NE(listBack, nullptr);
  EXPECT_TRUE(listBack->isFileList());
  delete listBack;
}

TEST_F(vxQueuedFileTest, ParseRefusesTextsOfAnotherShape) {
  const char* refused[] = {
      "0|0|12a3|/d/f|S\\f|bob|",     // stray byte in the size
      "-1|0|5|/d/f|S\\f|bob|",       // sign
      "0|0|5|/d/f|S\\f|bob",         // no final separator
      "0|0|5|/d/f|S\\f|",            // a field missing
      "0|0|5|/d/f|S\\f|bob|extra|",  // a field too many
      "0|0| 5|/d/f|S\\f|bob|",       // blank
      "",                            //
      "garbage",                     //
  };
  for (const char* text : refused) {
    vxQueuedFile* file = vxQueuedFile::parse(text);
    EXPECT_EQ(file, nullptr) << text;
    // Deleting null does nothing, so this line matters when a text is accepted by mistake.
    delete file;
  }
  // Empty numbers read as 0.
  vxQueuedFile* empty = vxQueuedFile::parse("|||/d/f|S\\f|bob|");
  // Unlike the blank in " 5" above, a number field with no characters at all is accepted.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getSize(), 0);
  delete empty;
}

TEST_F(vxQueuedFileTest, CachedListIsFoundUnderTheSafeNick) {
  EXPECT_FALSE(hasCachedFileList(".."));
  char* path = cachedListPath("..", ".vxlst");
  // A bare four-byte header is enough to be found; the lookup does not need a complete list.
  ASSERT_TRUE(replaceFileAtomically(path, "HE3\r", 4));
  EXPECT_TRUE(hasCachedFileList(".."));
  kovFree(path);
}

}  // namespace

// Normal priority writes no field, which keeps such a text at six fields, and parse reads the
// missing field back as normal. The other five add "priority=", a lower-case name and "|".
TEST_F(vxQueuedFileTest, PriorityIsAnOptionalNamedFieldOfTheSerialisedForm) {
  struct Case {
    int priority;
    const char* text;
  };
  const Case cases[] = {
      {kPriorityPaused, "0|0|5|/d/f|S\\f|bob|priority=paused|"},
      {kPriorityLowest, "0|0|5|/d/f|S\\f|bob|priority=lowest|"},
      {kPriorityLow, "0|0|5|/d/f|S\\f|bob|priority=low|"},
      {kPriorityNormal, "0|0|5|/d/f|S\\f|bob|"},
      {kPriorityHigh, "0|0|5|/d/f|S\\f|bob|priority=high|"},
      {kPriorityHighest, "0|0|5|/d/f|S\\f|bob|priority=highest|"},
  };
  for (const Case& c : cases) {
    vxQueuedFile file("bob", "S\\f", 5, 0, "/d/f");
    file.setPriority(c.priority);
    EXPECT_STREQ(file.toString(), c.text);
    vxQueuedFile* back = vxQueuedFile::parse(c.text);
    ASSERT_NE(back, nullptr) << c.text;
    EXPECT_EQ(back->getPriority(), c.priority) << c.text;
    EXPECT_STREQ(back->getNick(), "bob");
    delete back;
  }
  // A field this version does not know is skipped; a priority it does not
  // know, or a piece that is no named field, is refused.
  vxQueuedFile* later = vxQueuedFile::parse("0|0|5|/d/f|S\\f|bob|colour=red|priority=HIGH|");
  // Case does not matter when reading: HIGH gives kPriorityHigh, just as priorityNamed takes
  // "Lowest" below.
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->getPriority(), kPriorityHigh);
  delete later;
  // One bad piece spoils the whole text: "loose" is refused even though a valid priority follows
  // it.
  for (const char* text : {"0|0|5|/d/f|S\\f|bob|priority=urgent|", "0|0|5|/d/f|S\\f|bob|priority=|",
                           "0|0|5|/d/f|S\\f|bob|loose|priority=high|"}) {
    vxQueuedFile* file = vxQueuedFile::parse(text);
    EXPECT_EQ(file, nullptr) << text;
    delete file;
  }
  // Text after the last "|" was always ignored, and still is: a field must
  // end in "|".
  vxQueuedFile* unended = vxQueuedFile::parse("0|0|5|/d/f|S\\f|bob|priority=high");
  // The unfinished piece is dropped, so the priority stays normal. The nick gets no such leniency:
  // without its own "|" the text is refused.
  ASSERT_NE(unended, nullptr);
  EXPECT_EQ(unended->getPriority(), kPriorityNormal);
  delete unended;
  vxQueuedFile clamped("bob", "S\\f", 5, 0, "/d/f");
  // Numbers out of range are clamped to the nearest end, 99 to highest and -4 to paused, while the
  // name lookups report a miss with -1 or null.
  clamped.setPriority(99);
  EXPECT_EQ(clamped.getPriority(), kPriorityHighest);
  clamped.setPriority(-4);
  EXPECT_EQ(clamped.getPriority(), kPriorityPaused);
  EXPECT_EQ(priorityNamed("Lowest"), kPriorityLowest);
  EXPECT_EQ(priorityNamed("medium"), -1);
  EXPECT_EQ(priorityName(kPriorityCount), nullptr);
}

namespace {

// Every optional field at once reads back, in any order, and a file at the
// defaults keeps the oldest form.
TEST(vxQueuedFileFields, HashHoldAndPriorityTravelTogether) {
  const char kHash[] = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
  vxQueuedFile file("bob", "S\\f", 5, 0, "/d/f");
  EXPECT_STREQ(file.toString(), "0|0|5|/d/f|S\\f|bob|");
  file.setHash(kHash);
  file.setHeld(true);
  file.setPriority(kPriorityLow);
  std::string text = file.toString();
  // The writing order is fixed: hash, hold, then priority. The second form below turns it round,
  // since parse must not rely on it.
  EXPECT_EQ(text, std::string("0|0|5|/d/f|S\\f|bob|TTH:") + kHash + "|HELD|priority=low|");
  for (const std::string& form :
       {text, std::string("0|0|5|/d/f|S\\f|bob|priority=low|HELD|TTH:") + kHash + "|"}) {
    vxQueuedFile* back = vxQueuedFile::parse(form.c_str());
    ASSERT_NE(back, nullptr) << form;
    EXPECT_STREQ(back->getHash(), kHash);
    EXPECT_TRUE(back->isHeld());
    EXPECT_EQ(back->getPriority(), kPriorityLow);
    delete back;
  }
}

}  // namespace
