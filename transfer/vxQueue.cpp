/*
 * Keeps each download record either in the queue of the nick that offers it or in the in-progress
 * list, and moves it between the two: add files it, takeNext hands it to a connection, and requeue
 * or finish ends that turn. Changes to the queued files are mirrored to the listener as rows
 * removed and added, built from the record as it stands at that moment. A user's queue stays in
 * the table only while it holds files. The queue file is read at construction and rewritten by
 * save. The connection throttle at the end is shared by the whole process, not held per queue.
 */
#include "vxQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxGlue.h"
#include "vxLog.h"
#include "vxQueuedFile.h"
#include "vxTransferRow.h"
#include "vxUserQueue.h"

namespace {
constexpr int kTableBuckets = 64;

// A text that would split its line in the queue file, and so could be read
// back as some other record.
bool breaksLine(const char* text) {
  return strchr(text, '\n') != nullptr || strchr(text, '\r') != nullptr;
}

// A leading tab would make load take the nick line for a file line.
bool storableNick(const char* nick) { return nick[0] != '\t' && !breaksLine(nick); }

bool storableFile(vxQueuedFile* file) {
  return storableNick(file->getNick()) && !breaksLine(file->getLocalPath()) &&
         !breaksLine(file->getRemotePath());
}

void appendLine(std::string* out, const char* prefix, const char* text) {
  out->append(prefix);
  out->append(text);
  out->push_back('\n');
}

// Writes the nick line and, unless it is a list request, the file line.
void appendGroup(std::string* out, vxQueuedFile* file, bool withNick) {
  // Such a record leaves no line at all, not even its nick, so the lines around it keep their
  // meaning.
  if (!storableFile(file)) {
    // The names themselves are left out of the log for the same reason.
    vxLog(vxLogLevel::warning, "Not saving a queued file whose names would break VXQueue.config");
    return;
  }
  if (withNick) appendLine(out, "", file->getNick());
  // A list request leaves at most a nick line, and load makes no record from a nick line alone, so
  // list requests are gone after a restart.
  if (!file->isFileList()) appendLine(out, "\t", file->toString());
}
}  // namespace

vxQueue::EventHandler::~EventHandler() = default;

void vxQueue::EventHandler::downloadFailed(const char*, const char*) {}

vxQueue::vxQueue(const char* path)
    : path(copyString(path)),
      userQueues(new kovHashTable(kTableBuckets)),
      inProgress(new kovLinkedList()),
      pausedUsers(new kovHashTable(kTableBuckets)) {
  // load files its records through add, so the containers must exist by now. The listener is still
  // null, so nothing is reported; setListener catches up on that.
  load(path);
}

vxQueue::~vxQueue() {
  // save walks both the in-progress list and the user queues, so it has to run before either is
  // emptied.
  save(path);
  while (inProgress->length() > 0) delete static_cast<vxQueuedFile*>(inProgress->removeAt(0));
  delete inProgress;
  delete pausedUsers;
  for (void* value : kovValues(userQueues)) delete static_cast<vxUserQueue*>(value);
  delete userQueues;
  kovFree(path);
}

void vxQueue::add(vxQueuedFile* file) {
  kovAssert(file != nullptr);
  if (inProgressMatch(file) != nullptr) {
    vxLog(vxLogLevel::info, "File is already being downloaded, an won't be added to queue");
    // The record may be deleted before add returns, so a caller must not touch it afterwards.
    delete file;
    return;
  }
  vxUserQueue* userQueue = queueOf(file->getNick());
  if (userQueue == nullptr) {
    userQueue = new vxUserQueue(file->getNick());
    userQueues->put(file->getNick(), userQueue);
  }
  // The new record goes to the end with its own priority; the place and priority of the one it
  // replaces are not carried over.
  while (userQueue->holds(file->getRemotePath())) {
    vxLog(vxLogLevel::debug, "REMOVING A DUPE!!!!");
    vxQueuedFile* dupe = userQueue->take(userQueue->find(file->getRemotePath()));
    report(false, dupe, kRowStatusQueued, 0);
    delete dupe;
  }
  userQueue->append(file);
  report(true, file, kRowStatusQueued, 0);
}

bool vxQueue::hasFiles(const char* nick) {
  vxUserQueue* userQueue = queueOf(nick);
  return userQueue != nullptr && userQueue->next() != nullptr;
}

// Presence in the table is proof enough, because dropUserQueueIfEmpty keeps empty queues out of
// it.
bool vxQueue::hasQueued(const char* nick) { return userQueues->contains(nick); }

char* vxQueue::directionFor(const char* who) {
  kovAssert(who != NULL);
  // A nick whose files are all paused or held gets "Upload", since hasFiles and not hasQueued
  // decides.
  return copyString(hasFiles(who) ? "Download" : "Upload");
}

vxQueuedFile* vxQueue::takeNext(const char* who) {
  kovAssert(who != NULL && hasFiles(who));
  vxUserQueue* userQueue = queueOf(who);
  vxQueuedFile* file = userQueue->take(userQueue->next());
  // Clears the reason of an earlier failure, which a plain requeue would otherwise show again on
  // the new row.
  file->setProblem(nullptr);
  inProgress->addFirst(file);
  report(false, file, kRowStatusQueued, 0);
  dropUserQueueIfEmpty(userQueue);
  return file;
}

void vxQueue::requeue(vxQueuedFile* file) {
  // The removal has to come first: add looks for a match in progress, and would find this very
  // record and delete it.
  inProgress->remove(file);
  add(file);
}

void vxQueue::requeueFailed(vxQueuedFile* file, const char* reason, bool hold) {
  vxLog(vxLogLevel::warning, "Download of %s given back: %s", file->getLocalPath(), reason);
  // The reason and the hold are set before requeue, because add builds the new row from the record
  // and may even delete it.
  file->setProblem(reason);
  file->setHeld(hold);
  if (listener != nullptr) listener->downloadFailed(file->getLocalPath(), reason);
  requeue(file);
}

void vxQueue::finish(vxQueuedFile* file) {
  vxLog(vxLogLevel::info, "Finished File");
  inProgress->remove(file);
  delete file;
}

// The queued row went when takeNext took the file, so this adds a fresh row. The record itself
// stays in progress until finish.
void vxQueue::completed(vxQueuedFile* file, int rate) {
  report(true, file, kRowStatusCompleted, rate);
}

void vxQueue::removeFile(const char* nick, const char* remotePath) {
  vxUserQueue* userQueue = queueOf(nick);
  if (userQueue == nullptr) return;
  vxQueuedFile* file = userQueue->find(remotePath);
  if (file != nullptr) {
    report(false, file, kRowStatusQueued, 0);
    delete userQueue->take(file);
  }
  dropUserQueueIfEmpty(userQueue);
}

void vxQueue::removeUser(const char* nick) {
  vxUserQueue* userQueue = queueOf(nick);
  if (userQueue == nullptr) return;
  while (!userQueue->isEmpty()) {
    vxQueuedFile* file = userQueue->takeFirst();
    report(false, file, kRowStatusQueued, 0);
    delete file;
  }
  dropUserQueueIfEmpty(userQueue);
}

int vxQueue::countFiles() {
  int count = 0;
  for (void* value : kovValues(userQueues)) count += static_cast<vxUserQueue*>(value)->length();
  return count;
}

kovLinkedList* vxQueue::userNicks() {
  std::vector<vxUserQueue*> ready;
  for (void* value : kovValues(userQueues)) {
    auto* userQueue = static_cast<vxUserQueue*>(value);
    if (userQueue->next() != nullptr) ready.push_back(userQueue);
  }
  // Equal priorities keep the order of the table walk: A, B and C with best priorities 2, 3 and 2
  // come out as B, A, C.
  std::stable_sort(ready.begin(), ready.end(), [](vxUserQueue* a, vxUserQueue* b) {
    return a->bestPriority() > b->bestPriority();
  });
  auto* nicks = new kovLinkedList();
  for (vxUserQueue* userQueue : ready) nicks->append(copyString(userQueue->getNick()));
  return nicks;
}

bool vxQueue::setPriority(const char* nick, const char* remotePath, int priority) {
  vxUserQueue* userQueue = queueOf(nick);
  vxQueuedFile* file = userQueue != nullptr ? userQueue->find(remotePath) : nullptr;
  // Only waiting files are searched, so a file in progress keeps its priority and the answer is
  // false.
  if (file == nullptr) return false;
  report(false, file, kRowStatusQueued, 0);
  file->setPriority(priority);
  report(true, file, kRowStatusQueued, 0);
  return true;
}

int vxQueue::followDownloadFolder(const char* oldFolder, const char* newFolder) {
  kovAssert(oldFolder != nullptr && newFolder != nullptr);
  if (streqv(oldFolder, newFolder)) return 0;
  int moved = 0;
  for (void* item : kovValues(userQueues)) {
    for (void* value : kovValues(static_cast<vxUserQueue*>(item)->files())) {
      vxQueuedFile* file = static_cast<vxQueuedFile*>(value);
      // A length of zero or less counts as never started, so an empty file at the path does not
      // hold the record back.
      if (file->isFileList() || kovFileLength(file->getLocalPath()) > 0) continue;
      kovOwned<char> defaultTarget(localPathIn(oldFolder, file->getRemotePath()));
      if (!streqv(defaultTarget.get(), file->getLocalPath())) continue;
      // The row takes its path from the record, so the old row must be reported before
      // setLocalPath and the new one after it.
      report(false, file, kRowStatusQueued, 0);
      file->setLocalPath(kovOwned<char>(localPathIn(newFolder, file->getRemotePath())).get());
      report(true, file, kRowStatusQueued, 0);
      moved++;
    }
  }
  // A failed save is only logged: the records in memory keep their new paths and the count is
  // returned all the same.
  if (moved > 0 && !save(path))
    vxLog(vxLogLevel::error, "Could not save the queue after the folder change");
  return moved;
}

int vxQueue::priorityOf(const char* nick, const char* remotePath) {
  vxUserQueue* userQueue = queueOf(nick);
  vxQueuedFile* file = userQueue != nullptr ? userQueue->find(remotePath) : nullptr;
  return file != nullptr ? file->getPriority() : -1;
}

void vxQueue::setListener(EventHandler* newListener) {
  listener = newListener;
  if (listener == nullptr) return;
  // Files in progress are left out, just as their queued rows are removed when takeNext takes
  // them.
  for (void* item : kovValues(userQueues)) {
    for (void* file : kovValues(static_cast<vxUserQueue*>(item)->files()))
      report(true, static_cast<vxQueuedFile*>(file), kRowStatusQueued, 0);
  }
}

bool vxQueue::isPaused(const char* nick) { return pausedUsers->contains(nick); }

void vxQueue::pause(const char* nick) {
  // The table serves as a set: its values are null, so membership is asked with contains, not get.
  // hasFiles, takeNext and userNicks do not look at it, and save does not write it.
  if (!pausedUsers->contains(nick)) pausedUsers->put(nick, nullptr);
}

void vxQueue::resume(const char* nick) {
  if (pausedUsers->contains(nick)) pausedUsers->remove(nick);
}

int vxQueue::releaseHeld(const char* nick) {
  vxUserQueue* userQueue = queueOf(nick);
  if (userQueue == nullptr) return 0;
  int released = 0;
  for (void* value : kovValues(userQueue->files())) {
    auto* file = static_cast<vxQueuedFile*>(value);
    // Files that are not held are passed over and keep any reason they carry.
    if (!file->isHeld()) continue;
    report(false, file, kRowStatusQueued, 0);
    file->setHeld(false);
    file->setProblem(nullptr);
    report(true, file, kRowStatusQueued, 0);
    released++;
  }
  return released;
}

bool vxQueue::save(const char* toPath) {
  vxLog(vxLogLevel::info, "Saving Queue");
  std::string text;
  // load appends in file order, so files in progress at the time of saving come back ahead of the
  // same nick's waiting ones.
  for (void* file : kovValues(inProgress))
    appendGroup(&text, static_cast<vxQueuedFile*>(file), true);
  for (void* item : kovValues(userQueues)) {
    auto* userQueue = static_cast<vxUserQueue*>(item);
    // appendLine checks nothing itself, so a nick that would break the file has to be stopped
    // here.
    if (!storableNick(userQueue->getNick())) continue;
    appendLine(&text, "", userQueue->getNick());
    for (void* file : kovValues(userQueue->files()))
      appendGroup(&text, static_cast<vxQueuedFile*>(file), false);
  }
  return replaceFileAtomically(toPath, text.data(), static_cast<int64_t>(text.size()));
}

void vxQueue::load(const char* fromPath) {
  if (!kovFileExists(fromPath)) return;
  kovFile* file = openFile(fromPath, kovRead);
  bool haveNick = false;
  char* line = nullptr;
  while (readLine(&line, file) >= 0) {
    if (line[0] == '\t') {
      vxQueuedFile* queued = vxQueuedFile::parse(line + 1);
      // add groups the record by the nick it carries itself; the nick line above only has to
      // exist, and its text is not compared.
      if (queued != nullptr && haveNick) {
        add(queued);
      } else if (queued != nullptr) {
        vxLog(vxLogLevel::warning, "File described in VXQueue.config without belonging to a user!");
        delete queued;
      }
    } else if (line[0] != '\0') {
      haveNick = true;
    }
    kovFree(line);
  }
  closeFile(file);
}

void vxQueue::report(bool added, vxQueuedFile* file, int status, int bps) {
  // Without a listener no row is made, as nobody would be there to release it.
  if (listener == nullptr) return;
  kovDatum* row = makeTransferRow(status, bps, file->getSize(), kovFileLength(file->getLocalPath()),
                                  file->getLocalPath(), file->getRemotePath(), file->getNick(),
                                  file->getProblem());
  if (added) {
    listener->fileAdded(row);
  } else {
    listener->fileRemoved(row);
  }
}

vxUserQueue* vxQueue::queueOf(const char* nick) {
  kovAssert(nick != nullptr);
  if (!userQueues->contains(nick)) return nullptr;
  return static_cast<vxUserQueue*>(userQueues->get(nick));
}

void vxQueue::dropUserQueueIfEmpty(vxUserQueue* userQueue) {
  if (!userQueue->isEmpty()) return;
  // The key is read from the queue itself, so the entry goes before the queue is deleted. Callers
  // must not use their pointer after this call.
  userQueues->remove(userQueue->getNick());
  delete userQueue;
}

// Compares nick and remote path only, so the same content from another nick can be in progress
// beside this one, as a further source.
vxQueuedFile* vxQueue::inProgressMatch(vxQueuedFile* file) {
  for (void* value : kovValues(inProgress)) {
    auto* busy = static_cast<vxQueuedFile*>(value);
    if (streqv(busy->getRemotePath(), file->getRemotePath()) &&
        streqv(busy->getNick(), file->getNick())) {
      return busy;
    }
  }
  return nullptr;
}

namespace {

// A record without a hash matches nothing. Size is left to the caller, since peers may claim
// different sizes for one hash.
bool sameFile(vxQueuedFile* file, vxQueuedFile* other) {
  return other != file && file->getHash() != nullptr && other->getHash() != nullptr &&
         !streqv(other->getNick(), file->getNick()) && streqv(other->getHash(), file->getHash()) &&
         streqv(other->getLocalPath(), file->getLocalPath());
}

bool sameSize(vxQueuedFile* file, vxQueuedFile* other) {
  return file->getSize() == other->getSize();
}

bool anySize(vxQueuedFile*, vxQueuedFile*) { return true; }

// The queued records of the same file that pass the test, as nick and
// remote path (removing them changes the queues being walked).
std::vector<std::pair<std::string, std::string>> queuedSources(
    kovHashTable* userQueues, vxQueuedFile* file, bool (*also)(vxQueuedFile*, vxQueuedFile*)) {
  std::vector<std::pair<std::string, std::string>> found;
  for (void* value : kovValues(userQueues))
    for (void* queued : kovValues(static_cast<vxUserQueue*>(value)->files())) {
      auto* other = static_cast<vxQueuedFile*>(queued);
      if (sameFile(file, other) && also(file, other))
        found.emplace_back(other->getNick(), other->getRemotePath());
    }
  return found;
}

}  // namespace

int vxQueue::otherSourcesInProgress(vxQueuedFile* file) {
  int count = 0;
  for (void* value : kovValues(inProgress))
    if (sameFile(file, static_cast<vxQueuedFile*>(value))) count++;
  return count;
}

int vxQueue::otherSources(vxQueuedFile* file) {
  if (file->getHash() == nullptr) return 0;
  // For a file of 1000 bytes with queued sources claiming 1000 and 1200 and one in progress
  // claiming 1000, the answer is 2.
  int count = static_cast<int>(queuedSources(userQueues, file, sameSize).size());
  for (void* value : kovValues(inProgress)) {
    auto* other = static_cast<vxQueuedFile*>(value);
    if (sameFile(file, other) && sameSize(file, other)) count++;
  }
  return count;
}

void vxQueue::dropOtherSources(vxQueuedFile* file) {
  if (file->getHash() == nullptr) return;
  for (const auto& [nick, remotePath] : queuedSources(userQueues, file, anySize))
    removeFile(nick.c_str(), remotePath.c_str());
}

void vxQueue::dropSourcesOfSize(vxQueuedFile* file, const char* reason) {
  vxLog(vxLogLevel::warning, "Dropping the sources of %s that give it %lld bytes: %s",
        file->getLocalPath(), static_cast<long long>(file->getSize()), reason);
  for (const auto& [nick, remotePath] : queuedSources(userQueues, file, sameSize))
    removeFile(nick.c_str(), remotePath.c_str());
  // Asked after the removal, so a queued source found now claims another size. With the record at
  // 1000 bytes and others queued at 1000 and 1200, the second remains and the listener hears
  // nothing; without it, the failure is reported.
  bool othersLeft =
      otherSourcesInProgress(file) > 0 || !queuedSources(userQueues, file, anySize).empty();
  if (!othersLeft && listener != nullptr) listener->downloadFailed(file->getLocalPath(), reason);
  // Comes last because it deletes the record, whose hash, size and path are needed up to here.
  finish(file);
}

// The throttle's memory: when each nick was last asked for, and when this
// round of memory began.
namespace {
kovDatum* recentAttempts = nullptr;
int64_t recentAttemptsMade = 0;
}  // namespace

void vxQueue::askForConnection(const char* nick, const char* hubName, const char* hubAddress) {
  askForConnection(nick, hubName, hubAddress, nowSeconds());
}

void vxQueue::askForConnection(const char* nick, const char* hubName, const char* hubAddress,
                               int64_t now) {
  kovAssert(nick != nullptr);
  if (recentAttempts == nullptr) {
    recentAttempts = new kovDatum("Recent Attempted Connections");
    recentAttemptsMade = now;
  }
  // Zero lies so far back that the first request for a nick passes the test below.
  if (!recentAttempts->hasInt64Val(nick)) recentAttempts->setInt64Val(nick, 0);
  // Counted in whole seconds: after a call at 100, one at 101 is held back and one at 102 goes
  // through.
  if (now - recentAttempts->int64Val(nick) > 1) glueRequestConnectionTo(nick, hubName, hubAddress);
  // Stored for a held-back call too, which restarts the wait: calls at 100, 101 and 102 make a
  // single request.
  recentAttempts->setInt64Val(nick, now);
  // Memory is cleared only inside a call: a round begun at 100 ends with the first call at 131 or
  // later. That call's own time is forgotten too, so the next one passes at once.
  if (now - recentAttemptsMade > 30) forgetConnectionAttempts();
}

void vxQueue::forgetConnectionAttempts() {
  if (recentAttempts != nullptr) kovDeleteAndPoison(recentAttempts);
  // With the pointer null, the next askForConnection starts a new round with its own start time,
  // and a second call here does nothing.
  recentAttempts = nullptr;
}
