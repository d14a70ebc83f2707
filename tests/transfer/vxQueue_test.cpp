#include "vxQueue.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScratchHome.h"
#include "TestFiles.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxQueuedFile.h"
#include "vxTransferRow.h"

namespace {

// One listener event, copied out of the row it carried.
struct Event {
  std::string kind;
  std::string nick;
  std::string remotePath;
  int status;
  int bps;
  int64_t size;
  int64_t position;
  std::string message;
};

class RecordingListener : public vxQueue::EventHandler {
 public:
  void fileAdded(kovDatum* row) override { keep("added", row); }
  void fileRemoved(kovDatum* row) override { keep("removed", row); }
  void fileChanged(kovDatum* row) override { keep("changed", row); }
  void downloadFailed(const char* localPath, const char* reason) override {
    failures.push_back(std::string(localPath) + ": " + reason);
  }

  int count(const std::string& kind) const {
    int n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }

  std::vector<Event> events;
  std::vector<std::string> failures;

 private:
  void keep(const char* kind, kovDatum* row) {
    events.push_back({kind, rowUser(row), rowRemotePath(row), rowStatus(row), rowBps(row),
                      rowSize(row), rowPosition(row), rowMessage(row)});
    deleteTransferRow(row);
  }
};

class RecordingGlue : public vxGlue {
 public:
  void requestConnectionTo(const char* nick, const char* hubName, const char* hubAddress) override {
    requests.push_back(std::string(nick) + "@" + (hubName ? hubName : "-") + "@" +
                       (hubAddress ? hubAddress : "-"));
  }
  void openFileBrowser(kovTree*, const char*) override { ADD_FAILURE(); }

  std::vector<std::string> requests;
};

class vxQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.enter("vxQueueTest"));
    scratch_ = home_.path();
    queuePath_ = scratch_ + "/VXQueue.config";
  }

  void TearDown() override {
    vxQueue::forgetConnectionAttempts();
    setGlue(nullptr);
    home_.leave();
  }

  static vxQueuedFile* file(const char* nick, const char* remotePath, int64_t size = 100) {
    std::string local = std::string("/q/") + nick + "/" + remotePath;
    return new vxQueuedFile(nick, remotePath, size, 0, local.c_str());
  }

  std::string readQueueFile() const { return readFile(queuePath_); }

  void writeQueueFile(const std::string& text) const {
    ASSERT_TRUE(
        replaceFileAtomically(queuePath_.c_str(), text.data(), static_cast<int64_t>(text.size())));
  }

  static std::vector<std::string> nicksOf(vxQueue* queue) {
    std::vector<std::string> nicks;
    kovLinkedList* list = queue->userNicks();
    while (list->length() > 0) {
      char* nick = static_cast<char*>(list->removeAt(0));
      nicks.push_back(nick);
      kovFree(nick);
    }
    delete list;
    return nicks;
  }

  // Takes every queued file of the nick and returns their remote paths in
  // order, finishing each.
  static std::vector<std::string> drain(vxQueue* queue, const char* nick) {
    std::vector<std::string> paths;
    while (queue->hasFiles(nick)) {
      vxQueuedFile* next = queue->takeNext(nick);
      paths.push_back(next->getRemotePath());
      queue->finish(next);
    }
    return paths;
  }

  std::string scratch_;
  std::string queuePath_;
  ScratchHome home_;
};

TEST_F(vxQueueTest, ANewerRequestReplacesTheQueuedDuplicate) {
  vxQueue queue(queuePath_.c_str());
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(file("bob", "S\\a.mp3", 1));
  queue.add(file("bob", "S\\b.mp3"));
  queue.add(file("bob", "S\\a.mp3", 2));
  EXPECT_EQ(queue.countFiles(), 2);
  EXPECT_EQ(listener.count("added"), 3);
  ASSERT_EQ(listener.count("removed"), 1);
  EXPECT_EQ(listener.events[2].remotePath, "S\\a.mp3");
  EXPECT_EQ(listener.events[2].size, 1);
  // The newer request goes to the end of the queue.
  vxQueuedFile* first = queue.takeNext("bob");
  EXPECT_STREQ(first->getRemotePath(), "S\\b.mp3");
  queue.finish(first);
  vxQueuedFile* second = queue.takeNext("bob");
  EXPECT_EQ(second->getSize(), 2);
  queue.finish(second);
  EXPECT_FALSE(queue.hasFiles("bob"));
}

TEST_F(vxQueueTest, AFileInProgressIsNotQueuedAgain) {
  vxQueue queue(queuePath_.c_str());
  queue.add(file("bob", "S\\a.mp3"));
  vxQueuedFile* busy = queue.takeNext("bob");
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(file("bob", "S\\a.mp3"));
  EXPECT_FALSE(queue.hasFiles("bob"));
  EXPECT_TRUE(listener.events.empty());
  // The same path from another user is another file.
  queue.add(file("carol", "S\\a.mp3"));
  EXPECT_TRUE(queue.hasFiles("carol"));
  queue.finish(busy);
  EXPECT_EQ(queue.inProgressFiles()->length(), 0);
}

TEST_F(vxQueueTest, TakeRequeueAndRemoveKeepUserQueuesConsistent) {
  vxQueue queue(queuePath_.c_str());
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(file("bob", "S\\1"));
  queue.add(file("bob", "S\\2"));
  queue.add(file("carol", "S\\3"));
  queue.add(file("dave", "S\\4"));
  EXPECT_EQ(nicksOf(&queue), (std::vector<std::string>{"bob", "carol", "dave"}));

  char* direction = queue.directionFor("bob");
  EXPECT_STREQ(direction, "Download");
  kovFree(direction);
  direction = queue.directionFor("erin");
  EXPECT_STREQ(direction, "Upload");
  kovFree(direction);

  vxQueuedFile* taken = queue.takeNext("bob");
  EXPECT_STREQ(taken->getRemotePath(), "S\\1");
  EXPECT_EQ(listener.events.back().kind, "removed");
  EXPECT_EQ(queue.countFiles(), 3);
  EXPECT_EQ(queue.inProgressFiles()->get(0), taken);
  queue.requeue(taken);
  EXPECT_EQ(queue.inProgressFiles()->length(), 0);
  EXPECT_EQ(drain(&queue, "bob"), (std::vector<std::string>{"S\\2", "S\\1"}));

  // The last file of carol taken away removes her queue.
  vxQueuedFile* last = queue.takeNext("carol");
  EXPECT_FALSE(queue.hasFiles("carol"));
  queue.finish(last);

  queue.removeFile("dave", "S\\missing");
  EXPECT_TRUE(queue.hasFiles("dave"));
  queue.removeFile("nobody", "S\\4");
  listener.events.clear();
  queue.removeFile("dave", "S\\4");
  EXPECT_FALSE(queue.hasFiles("dave"));
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].kind, "removed");
  EXPECT_EQ(listener.events[0].status, kRowStatusQueued);
  EXPECT_EQ(queue.countFiles(), 0);
}

TEST_F(vxQueueTest, RemoveUserReportsEveryFileAndListenerSeesTheQueue) {
  vxQueue queue(queuePath_.c_str());
  queue.add(file("bob", "S\\1", 11));
  queue.add(file("bob", "S\\2", 22));
  queue.add(file("carol", "S\\3", 33));
  RecordingListener late;
  queue.setListener(&late);
  ASSERT_EQ(late.events.size(), 3u);
  EXPECT_EQ(late.events[0].remotePath, "S\\1");
  EXPECT_EQ(late.events[2].nick, "carol");
  EXPECT_EQ(late.events[2].size, 33);
  EXPECT_EQ(late.events[2].status, kRowStatusQueued);
  late.events.clear();
  queue.removeUser("bob");
  EXPECT_EQ(late.count("removed"), 2);
  EXPECT_FALSE(queue.hasFiles("bob"));
  queue.removeUser("nobody");
  EXPECT_EQ(late.events.size(), 2u);
  queue.setListener(nullptr);
  queue.removeUser("carol");
  EXPECT_EQ(late.events.size(), 2u);
}

TEST_F(vxQueueTest, RowsCarryTheLocalFileLengthAndTheCompletionRate) {
  std::string local = scratch_ + "/part.bin";
  ASSERT_TRUE(replaceFileAtomically(local.c_str(), "12345", 5));
  vxQueue queue(queuePath_.c_str());
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(new vxQueuedFile("bob", "S\\part.bin", 50, 0, local.c_str()));
  EXPECT_EQ(listener.events.back().position, 5);
  vxQueuedFile* taken = queue.takeNext("bob");
  queue.completed(taken, 4096);
  EXPECT_EQ(listener.events.back().kind, "added");
  EXPECT_EQ(listener.events.back().status, kRowStatusCompleted);
  EXPECT_EQ(listener.events.back().bps, 4096);
  queue.finish(taken);
}

TEST_F(vxQueueTest, PausingIsASetOfNicks) {
  vxQueue queue(queuePath_.c_str());
  EXPECT_FALSE(queue.isPaused("bob"));
  queue.pause("bob");
  queue.pause("bob");
  EXPECT_TRUE(queue.isPaused("bob"));
  EXPECT_FALSE(queue.isPaused("carol"));
  queue.resume("bob");
  EXPECT_FALSE(queue.isPaused("bob"));
  queue.resume("bob");
}

TEST_F(vxQueueTest, QueueFileRoundTripPutsInProgressFilesFirst) {
  {
    vxQueue queue(queuePath_.c_str());
    queue.add(file("alice", "S\\one", 1));
    queue.add(file("alice", "S\\two", 2));
    queue.add(file("bob", "S\\three", 3));
    queue.add(new vxQueuedFile("carol"));
    queue.pause("bob");
    queue.takeNext("alice");  // in progress at shutdown
  }
  EXPECT_EQ(readQueueFile(),
            "alice\n\t0|0|1|/q/alice/S\\one|S\\one|alice|\n"
            "alice\n\t0|0|2|/q/alice/S\\two|S\\two|alice|\n"
            "bob\n\t0|0|3|/q/bob/S\\three|S\\three|bob|\n"
            "carol\n");

  vxQueue again(queuePath_.c_str());
  EXPECT_EQ(nicksOf(&again), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_FALSE(again.hasFiles("carol"));
  // The pause is a choice for this run only; bob's files are kept.
  EXPECT_FALSE(again.isPaused("bob"));
  EXPECT_EQ(drain(&again, "alice"), (std::vector<std::string>{"S\\one", "S\\two"}));
  vxQueuedFile* bobs = again.takeNext("bob");
  EXPECT_EQ(bobs->getSize(), 3);
  EXPECT_STREQ(bobs->getLocalPath(), "/q/bob/S\\three");
  again.finish(bobs);
}

constexpr char kHashA[] = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// The hash rides in an optional field; a file without one keeps the older
// form byte for byte, and older queue files load unchanged.
TEST_F(vxQueueTest, QueueFileKeepsTheHashInAnOptionalField) {
  {
    vxQueue queue(queuePath_.c_str());
    vxQueuedFile* hashed = file("alice", "S\\hashed", 5);
    hashed->setHash(kHashA);
    queue.add(hashed);
    queue.add(file("alice", "S\\plain", 6));
    // A hash that would not read back is not written.
    vxQueuedFile* odd = file("alice", "S\\odd", 7);
    odd->setHash("NOTAHASH|");
    queue.add(odd);
  }
  EXPECT_EQ(readQueueFile(), std::string("alice\n\t0|0|5|/q/alice/S\\hashed|S\\hashed|alice|TTH:") +
                                 kHashA + "|\n\t0|0|6|/q/alice/S\\plain|S\\plain|alice|\n" +
                                 "\t0|0|7|/q/alice/S\\odd|S\\odd|alice|\n");
  vxQueue again(queuePath_.c_str());
  vxQueuedFile* first = again.takeNext("alice");
  EXPECT_STREQ(first->getHash(), kHashA);
  EXPECT_EQ(first->getSize(), 5);
  vxQueuedFile* second = again.takeNext("alice");
  EXPECT_EQ(second->getHash(), nullptr);
  again.finish(first);
  again.finish(second);
  EXPECT_EQ(drain(&again, "alice"), (std::vector<std::string>{"S\\odd"}));
}

TEST_F(vxQueueTest, OptionalFieldsThatDoNotReadDropTheRecord) {
  const std::string hash = kHashA;
  const std::string lines[] = {
      "alice",
      "\t0|0|1|/q/old|S\\old|alice|",                     // older form
      "\t0|0|2|/q/good|S\\good|alice|TTH:" + hash + "|",  // hashed
      "\t0|0|3|/q/short|S\\short|alice|TTH:ABC|",         // not a hash
      "\t0|0|4|/q/unknown|S\\unknown|alice|XYZ:1|",       // unknown field
      "\t0|0|5|/q/twice|S\\twice|alice|TTH:" + hash + "|TTH:" + hash + "|",
      "\t0|0|6|/q/held|S\\held|alice|TTH:" + hash + "|HELD|",  // stays, held
      "\t0|0|7|/q/heldtwice|S\\heldtwice|alice|HELD|HELD|",
      // Text after the last bar was always ignored, and still is.
      "\t0|0|8|/q/open|S\\open|alice|TTH:" + hash,
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  writeQueueFile(text);
  vxQueue queue(queuePath_.c_str());
  EXPECT_EQ(drain(&queue, "alice"), (std::vector<std::string>{"S\\old", "S\\good", "S\\open"}));
  EXPECT_EQ(queue.countFiles(), 1);
}

// A file that failed goes back with its reason on the row; a held one
// stays queued, is not taken again, and queueing it anew releases it.
TEST_F(vxQueueTest, FailedFilesReturnWithTheReasonAndHeldOnesWait) {
  vxQueue queue(queuePath_.c_str());
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(file("alice", "S\\gone"));
  queue.add(file("alice", "S\\later"));
  queue.requeueFailed(queue.takeNext("alice"), "File not available", true);
  ASSERT_FALSE(listener.events.empty());
  EXPECT_EQ(listener.events.back().kind, "added");
  EXPECT_EQ(listener.events.back().message, "File not available");
  EXPECT_EQ(listener.failures, (std::vector<std::string>{"/q/alice/S\\gone: File not available"}));
  EXPECT_EQ(queue.countFiles(), 2);
  EXPECT_EQ(drain(&queue, "alice"), (std::vector<std::string>{"S\\later"}));
  EXPECT_FALSE(queue.hasFiles("alice"));
  EXPECT_EQ(queue.countFiles(), 1);
  EXPECT_TRUE(nicksOf(&queue).empty());
  // The hold outlasts a restart.
  ASSERT_TRUE(queue.save(queuePath_.c_str()));
  EXPECT_EQ(readQueueFile(), "alice\n\t0|0|100|/q/alice/S\\gone|S\\gone|alice|HELD|\n");
  {
    vxQueue again(queuePath_.c_str());
    EXPECT_EQ(again.countFiles(), 1);
    EXPECT_FALSE(again.hasFiles("alice"));
  }
  queue.add(file("alice", "S\\gone"));
  EXPECT_EQ(queue.countFiles(), 1);
  EXPECT_EQ(nicksOf(&queue), (std::vector<std::string>{"alice"}));
  // A failure that is worth retrying leaves the file takeable.
  queue.requeueFailed(queue.takeNext("alice"), "Could not write", false);
  EXPECT_EQ(drain(&queue, "alice"), (std::vector<std::string>{"S\\gone"}));
  queue.setListener(nullptr);
}

// The fixture, also a seed of the queue file's fuzz target, holds a record
// before any nick line, a blank line, CRLF endings, a size that is no
// number, a record short of its nick, a line of nonsense, a record of bob
// under alice's line, bytes of no text and a last record without its line
// feed; only alice's good record and bob's survive.
TEST_F(vxQueueTest, DamagedQueueFileKeepsOnlyWellFormedOwnedRecords) {
  std::string damaged = readFile(VEXLIN_FUZZ_CORPUS "/queueFile_fuzz/damaged");
  ASSERT_FALSE(damaged.empty());
  writeQueueFile(damaged);
  testing::internal::CaptureStdout();
  vxQueue* queue = new vxQueue(queuePath_.c_str());
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("File described in VXQueue.config without belonging to a user!"),
            std::string::npos);
  EXPECT_FALSE(queue->hasFiles("zed"));
  // A record goes to the nick it names itself, whatever nick line precedes it.
  EXPECT_EQ(drain(queue, "alice"), (std::vector<std::string>{"S\\good"}));
  EXPECT_EQ(drain(queue, "bob"), (std::vector<std::string>{"S\\other"}));
  EXPECT_EQ(queue->countFiles(), 0);
  delete queue;
}

TEST_F(vxQueueTest, HostileNamesCannotSmuggleRecordsIntoTheQueueFile) {
  {
    vxQueue queue(queuePath_.c_str());
    queue.add(file("bob", "S\\x\n\t0|0|5|/home/victim/.bashrc|S\\y|bob|"));
    queue.add(new vxQueuedFile("\t0|0|5|/home/victim/.profile|S\\z|mallory|"));
    queue.add(new vxQueuedFile("eve\n\t0|0|5|/home/victim/.login|S\\w|eve|"));
    queue.add(file("carol", "S\\fine"));
  }
  vxQueue again(queuePath_.c_str());
  EXPECT_EQ(nicksOf(&again), (std::vector<std::string>{"carol"}));
}

TEST_F(vxQueueTest, AMissingQueueFileGivesAnEmptyQueueAndSaveCreatesIt) {
  EXPECT_FALSE(kovFileExists(queuePath_.c_str()));
  {
    vxQueue queue(queuePath_.c_str());
    EXPECT_EQ(queue.countFiles(), 0);
  }
  EXPECT_TRUE(kovFileExists(queuePath_.c_str()));
  EXPECT_EQ(readQueueFile(), "");
}

TEST_F(vxQueueTest, ThrottleSendsOneRequestPerNickAndSecondWindow) {
  RecordingGlue glue;
  setGlue(&glue);
  const int64_t t = 1700000000;
  vxQueue::askForConnection("bob", "Hub", "127.0.0.1:4111", t);
  vxQueue::askForConnection("bob", nullptr, nullptr, t);
  vxQueue::askForConnection("carol", nullptr, nullptr, t);
  vxQueue::askForConnection("bob", nullptr, nullptr, t + 1);  // one second: still quiet
  vxQueue::askForConnection("bob", nullptr, nullptr, t + 3);
  EXPECT_EQ(glue.requests,
            (std::vector<std::string>{"bob@Hub@127.0.0.1:4111", "carol@-@-", "bob@-@-"}));
  // A steady stream of calls keeps the nick quiet until the memory is
  // dropped, at most 30 seconds after the round began.
  glue.requests.clear();
  for (int64_t s = t + 4; s <= t + 31; s++) vxQueue::askForConnection("bob", nullptr, nullptr, s);
  EXPECT_TRUE(glue.requests.empty());
  vxQueue::askForConnection("bob", nullptr, nullptr, t + 32);
  EXPECT_EQ(glue.requests, (std::vector<std::string>{"bob@-@-"}));
}

}  // namespace

TEST_F(vxQueueTest, FilesAreAskedForHighestPriorityFirstAndPausedNever) {
  vxQueue queue(queuePath_.c_str());
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(file("bob", "S\\a"));
  queue.add(file("bob", "S\\b"));
  queue.add(file("bob", "S\\c"));
  queue.add(file("bob", "S\\d"));
  queue.add(file("bob", "S\\e"));
  ASSERT_TRUE(queue.setPriority("bob", "S\\c", kPriorityHighest));
  ASSERT_TRUE(queue.setPriority("bob", "S\\a", kPriorityLow));
  ASSERT_TRUE(queue.setPriority("bob", "S\\d", kPriorityPaused));
  ASSERT_TRUE(queue.setPriority("bob", "S\\e", kPriorityHighest));
  EXPECT_FALSE(queue.setPriority("bob", "S\\nothing", kPriorityHigh));
  EXPECT_FALSE(queue.setPriority("zed", "S\\a", kPriorityHigh));
  EXPECT_EQ(queue.priorityOf("bob", "S\\a"), kPriorityLow);
  EXPECT_EQ(queue.priorityOf("bob", "S\\nothing"), -1);
  // Each change shows the file again, so the window picks up the priority.
  EXPECT_EQ(listener.count("removed"), 4);
  EXPECT_EQ(listener.count("added"), 9);

  // Equal priorities keep the order they were queued in.
  EXPECT_EQ(drain(&queue, "bob"), (std::vector<std::string>{"S\\c", "S\\e", "S\\b", "S\\a"}));
  // Only a paused file is left: nothing to ask bob for, but it stays queued.
  EXPECT_FALSE(queue.hasFiles("bob"));
  EXPECT_TRUE(queue.hasQueued("bob"));
  EXPECT_EQ(queue.countFiles(), 1);
  EXPECT_TRUE(nicksOf(&queue).empty());
  queue.setListener(nullptr);
}

TEST_F(vxQueueTest, NicksWithTheMoreUrgentFilesComeFirst) {
  vxQueue queue(queuePath_.c_str());
  const char* nicks[] = {"ann", "ben", "cy", "dee"};
  const int best[] = {kPriorityLow, kPriorityHighest, kPriorityPaused, kPriorityHigh};
  for (int i = 0; i < 4; i++) {
    queue.add(file(nicks[i], "S\\one"));
    queue.add(file(nicks[i], "S\\two"));
    queue.setPriority(nicks[i], "S\\one", best[i]);
    queue.setPriority(nicks[i], "S\\two", best[i] > 0 ? best[i] - 1 : 0);
  }
  EXPECT_EQ(nicksOf(&queue), (std::vector<std::string>{"ben", "dee", "ann"}));
}

TEST_F(vxQueueTest, QueueFileKeepsPrioritiesAndOldFilesLoadAtNormal) {
  {
    vxQueue queue(queuePath_.c_str());
    queue.add(file("alice", "S\\one"));
    queue.add(file("alice", "S\\two"));
    queue.add(file("alice", "S\\three"));
    queue.setPriority("alice", "S\\two", kPriorityHigh);
    queue.setPriority("alice", "S\\three", kPriorityPaused);
    // A file in progress keeps its priority when it is saved and read back.
    vxQueuedFile* busy = queue.takeNext("alice");
    EXPECT_STREQ(busy->getRemotePath(), "S\\two");
  }
  EXPECT_EQ(readQueueFile(),
            "alice\n\t0|0|100|/q/alice/S\\two|S\\two|alice|priority=high|\n"
            "alice\n\t0|0|100|/q/alice/S\\one|S\\one|alice|\n"
            "\t0|0|100|/q/alice/S\\three|S\\three|alice|priority=paused|\n");
  {
    vxQueue again(queuePath_.c_str());
    EXPECT_EQ(again.priorityOf("alice", "S\\two"), kPriorityHigh);
    EXPECT_EQ(again.priorityOf("alice", "S\\one"), kPriorityNormal);
    EXPECT_EQ(again.priorityOf("alice", "S\\three"), kPriorityPaused);
    EXPECT_EQ(drain(&again, "alice"), (std::vector<std::string>{"S\\two", "S\\one"}));
  }

  // Written before priorities existed: every file is normal, in file order.
  writeQueueFile(
      "bob\n\t0|0|1|/q/bob/S\\x|S\\x|bob|\n"
      "\t0|0|2|/q/bob/S\\y|S\\y|bob|\n");
  vxQueue old(queuePath_.c_str());
  EXPECT_EQ(old.priorityOf("bob", "S\\x"), kPriorityNormal);
  EXPECT_EQ(old.priorityOf("bob", "S\\y"), kPriorityNormal);
  EXPECT_EQ(drain(&old, "bob"), (std::vector<std::string>{"S\\x", "S\\y"}));
}

// The sources of one hashed file are records of several nicks that share
// its hash and local path; they survive the queue file as they are, and
// when the file is done the queued ones go.
TEST_F(vxQueueTest, SourcesOfAHashedFileAreTiedByHashAndLocalPath) {
  auto source = [](const char* nick, const char* remotePath, const char* local, const char* hash,
                   int64_t size = 9) {
    auto* record = new vxQueuedFile(nick, remotePath, size, 0, local);
    if (hash != nullptr) record->setHash(hash);
    return record;
  };
  const char kHashB[] = "BWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
  {
    vxQueue queue(queuePath_.c_str());
    queue.add(source("alice", "S\\a.bin", "/q/f.bin", kHashA));
    queue.add(source("bob", "T\\other name.bin", "/q/f.bin", kHashA));
    queue.add(source("carol", "U\\a.bin", "/q/f.bin", kHashA));
    // Not sources: another hash, another local path, no hash.
    queue.add(source("dave", "S\\a.bin", "/q/f.bin", kHashB));
    queue.add(source("erin", "S\\a.bin", "/q/elsewhere.bin", kHashA));
    queue.add(source("frank", "S\\a.bin", "/q/f.bin", nullptr));
    // The same file at another size: it shares no download, but goes
    // when the file is done.
    queue.add(source("gina", "S\\a.bin", "/q/f.bin", kHashA, 10));
  }
  vxQueue again(queuePath_.c_str());
  EXPECT_EQ(again.countFiles(), 7);
  vxQueuedFile* taken = again.takeNext("bob");
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(taken->getLocalPath(), "/q/f.bin");
  EXPECT_EQ(again.otherSources(taken), 2);
  EXPECT_EQ(again.otherSourcesInProgress(taken), 0);
  vxQueuedFile* alice = again.takeNext("alice");
  EXPECT_EQ(again.otherSourcesInProgress(taken), 1);
  again.requeue(alice);
  again.dropOtherSources(taken);
  EXPECT_FALSE(again.hasQueued("alice"));
  EXPECT_FALSE(again.hasQueued("carol"));
  EXPECT_FALSE(again.hasQueued("gina"));
  for (const char* kept : {"dave", "erin", "frank"}) EXPECT_TRUE(again.hasQueued(kept)) << kept;
  again.finish(taken);
  EXPECT_EQ(again.countFiles(), 3);
}

// Sources of one file that give it different sizes do not share a
// download, and none starts while another writes the file. When the hash
// tree refutes a size, the sources of that size go and the others stay;
// once no source is left the user hears why.
TEST_F(vxQueueTest, TheSourcesOfASizeTheHashRefutesGoAndTheOthersStay) {
  auto source = [](const char* nick, int64_t size) {
    auto* record = new vxQueuedFile(nick, "S\\song.bin", size, 0, "/q/song.bin");
    record->setHash(kHashA);
    return record;
  };
  vxQueue queue(queuePath_.c_str());
  RecordingListener listener;
  queue.setListener(&listener);
  queue.add(source("mallory", 1000));
  queue.add(source("trudy", 1000));
  queue.add(source("carol", 13635153));
  queue.add(source("dave", 13635153));
  vxQueuedFile* mallory = queue.takeNext("mallory");
  EXPECT_EQ(queue.otherSources(mallory), 1) << "trudy alone gives the same size";
  vxQueuedFile* carol = queue.takeNext("carol");
  EXPECT_EQ(queue.otherSources(carol), 1);
  EXPECT_EQ(queue.otherSourcesInProgress(carol), 1) << "mallory writes the same file";

  queue.dropSourcesOfSize(mallory, "mallory gave a size that does not match its hash");
  EXPECT_FALSE(queue.hasQueued("trudy"));
  EXPECT_TRUE(queue.hasQueued("dave"));
  EXPECT_EQ(queue.otherSourcesInProgress(carol), 0);
  EXPECT_TRUE(listener.failures.empty()) << "the file still has sources";

  queue.removeFile("dave", "S\\song.bin");
  queue.dropSourcesOfSize(carol, "carol gave a size that does not match its hash");
  EXPECT_EQ(
      listener.failures,
      (std::vector<std::string>{"/q/song.bin: carol gave a size that does not match its hash"}));
  EXPECT_EQ(queue.countFiles(), 0);
  EXPECT_EQ(queue.inProgressFiles()->length(), 0);
  queue.setListener(nullptr);
}

// A new download folder takes along the queued files that would have gone
// to the old one and have no bytes yet; a started file, one with a folder
// of its own, and one in progress keep their targets. The queue file is
// saved with the new targets.
TEST_F(vxQueueTest, QueuedFilesThatNeverStartedFollowANewDownloadFolder) {
  const std::string oldFolder = scratch_ + "/old/";
  const std::string newFolder = scratch_ + "/new";
  ASSERT_TRUE(writeFile(oldFolder + "started.bin", "12"));
  vxQueue queue(queuePath_.c_str());
  auto queueAt = [&](const char* nick, const char* remote, const std::string& local) {
    queue.add(new vxQueuedFile(nick, remote, 10, 0, local.c_str()));
  };
  queueAt("alice", "S\\fresh.bin", oldFolder + "fresh.bin");
  queueAt("alice", "S\\started.bin", oldFolder + "started.bin");
  queueAt("alice", "S\\own.bin", scratch_ + "/chosen/own.bin");
  queueAt("bob", "S\\taken.bin", oldFolder + "taken.bin");
  queueAt("bob", "S\\later.bin", oldFolder + "later.bin");
  queue.add(new vxQueuedFile("carol"));
  vxQueuedFile* taken = queue.takeNext("bob");
  RecordingListener listener;
  queue.setListener(&listener);
  listener.events.clear();

  EXPECT_EQ(queue.followDownloadFolder(oldFolder.c_str(), newFolder.c_str()), 2);
  EXPECT_EQ(listener.count("removed"), 2);
  EXPECT_EQ(listener.count("added"), 2);
  std::string saved = readQueueFile();
  EXPECT_NE(saved.find("|" + newFolder + "/fresh.bin|S\\fresh.bin|"), std::string::npos) << saved;
  EXPECT_NE(saved.find("|" + newFolder + "/later.bin|S\\later.bin|"), std::string::npos) << saved;
  EXPECT_NE(saved.find("|" + oldFolder + "started.bin|"), std::string::npos) << saved;
  EXPECT_NE(saved.find("|" + scratch_ + "/chosen/own.bin|"), std::string::npos) << saved;
  EXPECT_STREQ(taken->getLocalPath(), (oldFolder + "taken.bin").c_str());
  // Nothing left to move: no events, no save needed.
  listener.events.clear();
  EXPECT_EQ(queue.followDownloadFolder(oldFolder.c_str(), newFolder.c_str()), 0);
  EXPECT_TRUE(listener.events.empty());
  queue.setListener(nullptr);
  queue.finish(taken);
}
