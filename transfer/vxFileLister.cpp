/*
 * Builds the own file lists and the share index, either on the calling thread or in a background
 * job, and keeps track of which lists are current. Each build takes a new number, walks the
 * shares, puts the index and plain list in place, and then hands the XML text to a job that writes
 * it. Background jobs signal one shared event descriptor; the run loop answers by calling woke,
 * which takes up whatever has finished on the loop's thread. Jobs overtaken by a newer build move
 * to superseded lists and are deleted later, so a new build does not wait for them. The free
 * functions at the end forward to the one shared lister.
 */
#include "vxFileLister.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxDirectFeed.h"
#include "vxFolderReaders.h"
#include "vxFolderSizeWalker.h"
#include "vxListBuildJob.h"
#include "vxListBuilder.h"
#include "vxLog.h"
#include "vxPlainListWriter.h"
#include "vxSavedListsTakeUp.h"
#include "vxSearchQuery.h"
#include "vxShareHashes.h"
#include "vxShareIndex.h"
#include "vxShareState.h"
#include "vxXmlList.h"
#include "vxXmlListJob.h"

namespace {

// Frees the old text before copying the new one, so path must not point into *current.
void makeCurrent(char** current, const char* path) {
  if (*current != nullptr) kovFree(*current);
  *current = copyString(path);
}

}  // namespace

// setRunLoop comes first because it may still take up a written XML list, whose path release then
// frees.
vxFileLister::~vxFileLister() {
  setRunLoop(nullptr);
  release();
}

vxFileLister& vxFileLister::shared() {
  static vxFileLister* lister = new vxFileLister();
  return *lister;
}

// Zero is a real setting (no worker threads), so only a negative value selects the default.
int vxFileLister::readerThreads() const {
  return readerThreads_ >= 0 ? readerThreads_ : vxFolderReaders::defaultThreads();
}

// The lists of one build: "MyList(N).vxlst" and "files(N).xml.bz2".
char* vxFileLister::numberedListPath(const char* myListsDir, const char* name,
                                     const char* extension) const {
  // Nothing is put between directory and name, so myListsDir must end in "/": with listCounter_ 3,
  // "/lists/", "files" and ".xml.bz2" give "/lists/files(3).xml.bz2". The caller owns the returned
  // text.
  kovOwned<char> number(formatInt64(listCounter_, 10));
  kovOwned<char> stem(concat(myListsDir, name, "(", number.get(), ")"));
  return concat(stem, extension);
}

// Switches the served shares at once. startBuild calls sharesToList directly instead, because the
// previous shares must go on serving until its build is installed.
std::vector<vxShareRoot> vxFileLister::takeUpShares(kovHashTable* sharedFolders,
                                                    vxShareState* record) {
  std::vector<vxShareRoot> roots = vxShareRoot::sharesToList(sharedFolders, record);
  listed_.serve(roots);
  return roots;
}

// Takes up a finished job's list: from here on it is served.
void vxFileLister::takeUpXmlList(bool wait) {
  // Without wait, a job still at work is left for a later wake-up.
  if (xmlJob_ == nullptr || (!wait && !xmlJob_->done())) return;
  const char* failure = xmlJob_->result();
  if (failure == nullptr) {
    // Only a written list replaces the current path; after a failure the previous XML list, if
    // any, stays current.
    makeCurrent(&xmlListPath_, xmlJob_->path().c_str());
  } else {
    vxLog(vxLogLevel::error, "Could not write the XML file list %s: %s", xmlJob_->path().c_str(),
          failure);
  }
  // The share state is reported apart from the list: failing to save it does not undo the list
  // taken up above.
  if (xmlJob_->stateResult() != nullptr)
    vxLog(vxLogLevel::error, "Could not save the share state: %s", xmlJob_->stateResult());
  delete xmlJob_;
  xmlJob_ = nullptr;
}

// The descriptor is shared by the XML list's job, the saved index's and the
// list build's.
void vxFileLister::woke() {
  uint64_t count = 0;
  // One read resets the event counter, however many jobs have written to it, so a single wake-up
  // can stand for several finished jobs and all three kinds are checked below. EAGAIN only means
  // that the counter was already zero.
  if (read(wakeFd_, &count, sizeof count) == -1 && errno != EAGAIN)
    vxLog(vxLogLevel::error, "Could not read the XML list's wake-up: %s", strerror(errno));
  takeUpXmlList(false);
  savedLists_.takeUp(false, &listed_);
  takeUpListBuild(false);
}

void vxFileLister::endSupersededXmlJobs(bool wait) {
  // The predicate deletes the job itself and returns true so that its pointer leaves the vector as
  // well. With wait, unfinished jobs are deleted too.
  std::erase_if(supersededXmlJobs_, [wait](vxXmlListJob* job) {
    if (!wait && !job->done()) return false;
    delete job;
    return true;
  });
}

// A job still at work is superseded by the new build, and left to end by
// itself; one that is done is taken up first.
void vxFileLister::startXmlList(const char* path, std::string text,
                                std::unique_ptr<vxShareState> state) {
  // Taking up a finished job first keeps its list; otherwise it would be cancelled below along
  // with the unfinished ones.
  takeUpXmlList(false);
  endSupersededXmlJobs(false);
  if (xmlJob_ != nullptr) {
    xmlJob_->cancel();
    supersededXmlJobs_.push_back(xmlJob_);
    xmlJob_ = nullptr;
  }
  // Without a run loop wakeFd_ is -1, and the job is then taken up by waitForXmlList or by the
  // next startXmlList.
  xmlJob_ = new vxXmlListJob(std::move(text), path, wakeFd_, std::move(state), shareStatePath_);
}

void vxFileLister::endSupersededBuilds(bool wait) {
  std::erase_if(supersededBuilds_, [wait](vxListBuildJob* job) {
    if (!wait && !job->done()) return false;
    delete job;
    return true;
  });
}

// A build still at work is left to end by itself; its lists are never used.
void vxFileLister::supersedeListBuild() {
  endSupersededBuilds(false);
  if (listBuildJob_ == nullptr) return;
  // Cancelling only asks the job to stop. The pointer is kept in supersededBuilds_ until done()
  // reports true or dropListBuilds deletes it.
  listBuildJob_->cancel();
  supersededBuilds_.push_back(listBuildJob_);
  listBuildJob_ = nullptr;
}

// Deletes the current build without installing it, so its whenInstalled is not called from here.
void vxFileLister::dropListBuilds() {
  delete listBuildJob_;
  listBuildJob_ = nullptr;
  endSupersededBuilds(true);
}

// From here on the build's lists and index serve.
void vxFileLister::installListBuild(std::unique_ptr<vxListBuildJob> job) {
  // The worker must have ended before its index, record and texts are moved out below.
  job->join();
  // An index still being rebuilt from a saved state is older still.
  savedLists_.drop();
  // As in build, the new shares are given to listed_ before its tables are filled, here by
  // handOver.
  listed_.serve(job->shares());
  vxShareHashes* hashes = vxShareHashes::current();
  if (hashes != nullptr) hashes->endListBuild();
  vxSearchQuery::installShareIndex(job->takeIndex());
  // Only the lister's tables are filled here; the index is complete.
  job->feed().handOver(&listed_, hashes);
  std::unique_ptr<vxShareState> record = job->takeRecord();
  const std::string& path = job->plainListPath();
  if (job->listFailure() == nullptr) {
    makeCurrent(&listPath_, path.c_str());
  } else {
    vxLog(vxLogLevel::error, "Could not write the file list %s: %s", path.c_str(),
          job->listFailure());
    // A saved state would name a plain list that was not written, so none is saved and the next
    // start builds anew.
    record.reset();
  }
  if (record != nullptr) {
    // The number comes from the job, as it is the one in this build's file names.
    record->listNumber = job->number();
    record->totalBytes = job->total();
  }
  startXmlList(job->xmlPath().c_str(), job->takeXmlText(), std::move(record));
  if (progress_) progress_(job->files(), nullptr);
  vxLog(vxLogLevel::info, "Done Creating File List");
  // The callback runs last, when listBuildJob_ is already null and the new lists are in place, so
  // it may itself start another build.
  std::function<void(int64_t)> whenInstalled = job->takeWhenInstalled();
  if (whenInstalled) whenInstalled(job->total());
}

// On the loop's thread: the build's progress, and the build once done.
void vxFileLister::takeUpListBuild(bool wait) {
  endSupersededBuilds(false);
  if (listBuildJob_ == nullptr) return;
  int64_t files = 0;
  std::string folder;
  // The worker only leaves its progress with the job; the callback is called here, on the loop's
  // thread. Reports made between two wake-ups may therefore be seen together.
  if (listBuildJob_->takeProgress(&files, &folder) && progress_) progress_(files, folder.c_str());
  if (!wait && !listBuildJob_->done()) return;
  // Ownership leaves the member before installing, so that code called from installListBuild does
  // not find this build still under way.
  std::unique_ptr<vxListBuildJob> job(listBuildJob_);
  listBuildJob_ = nullptr;
  installListBuild(std::move(job));
}

// The start of every build: the next list number, a build still under
// way superseded, and the share state to record, if any.
std::unique_ptr<vxShareState> vxFileLister::beginBuild() {
  vxLog(vxLogLevel::info, "Creating File List");
  // The number advances even if the build later fails or is superseded, so builds do not write
  // over each other's files until release resets the counter.
  listCounter_++;
  supersedeListBuild();
  std::unique_ptr<vxShareState> record;
  if (!shareStatePath_.empty()) {
    // The saved state names the lists of an earlier build until this one's
    // are in place, and no earlier build's XML list may save one any more.
    if (xmlJob_ != nullptr) xmlJob_->dropState();
    for (vxXmlListJob* job : supersededXmlJobs_) job->dropState();
    // ENOENT is the normal case when no state was saved before.
    if (unlink(shareStatePath_.c_str()) != 0 && errno != ENOENT)
      vxLog(vxLogLevel::error, "Could not remove the share state: %s", strerror(errno));
    record = std::make_unique<vxShareState>();
  }
  vxShareHashes* hashes = vxShareHashes::current();
  // Matched by endListBuild, in build after the walk or in installListBuild.
  if (hashes != nullptr) hashes->beginListBuild();
  return record;
}

// Walks the shares on the calling thread and returns once the index and plain list are in place;
// only the XML list is still being written then.
int64_t vxFileLister::build(const char* myListsDir, kovHashTable* sharedFolders) {
  kovAssert(myListsDir != NULL && sharedFolders != NULL);
  std::unique_ptr<vxShareState> record = beginBuild();
  kovOwned<char> path(numberedListPath(myListsDir, "MyList", ".vxlst"));
  kovOwned<char> xmlPath(numberedListPath(myListsDir, "files", ".xml.bz2"));

  // An index still being rebuilt from a saved state would be stale.
  savedLists_.drop();
  vxPlainListWriter plain;
  vxXmlListWriter xml(vxXmlListWriter::TextOnly);
  vxShareIndex* index = new vxShareIndex();
  // The shares are switched before the walk, because the feed below fills listed_ directly while
  // walking.
  std::vector<vxShareRoot> roots = takeUpShares(sharedFolders, record.get());
  vxShareHashes* hashes = vxShareHashes::current();
  int64_t total = 0;
  {
    // The inner scope ends the walker, the feed and the reader threads before the index is
    // finished and installed.
    vxFolderReaders readers(readerThreads());
    vxDirectFeed feed(index, &listed_);
    vxListBuilder walker(&readers, &plain, &feed, &xml, record.get());
    walker.reportTo(progress_);
    total = walker.listShares(roots);
  }
  if (hashes != nullptr) hashes->endListBuild();
  // The index is finished before it is installed, so searches do not meet a half-built one.
  index->finish();
  vxSearchQuery::installShareIndex(index);
  if (plain.replaceFile(path)) {
    makeCurrent(&listPath_, path);
  } else {
    vxLog(vxLogLevel::error, "Could not write the file list %s", path.get());
    // Without its plain list this build must not be recorded as one a later start can take up; the
    // XML list is still written.
    record.reset();
  }
  if (record != nullptr) {
    record->listNumber = listCounter_;
    record->totalBytes = total;
  }
  std::string xmlText;
  xml.finishText(&xmlText);
  startXmlList(xmlPath, std::move(xmlText), std::move(record));
  vxLog(vxLogLevel::info, "Done Creating File List");
  return total;
}

void vxFileLister::startBuild(const char* myListsDir, kovHashTable* sharedFolders,
                              std::function<void(int64_t total)> whenInstalled) {
  kovAssert(myListsDir != NULL && sharedFolders != NULL);
  // Without a loop nobody would be woken to install the result, so the build runs here and
  // whenInstalled is called before returning. This also covers a setRunLoop that could not make
  // its descriptor.
  if (loop_ == nullptr) {
    int64_t total = build(myListsDir, sharedFolders);
    if (whenInstalled) whenInstalled(total);
    return;
  }
  std::unique_ptr<vxShareState> record = beginBuild();
  kovOwned<char> path(numberedListPath(myListsDir, "MyList", ".vxlst"));
  kovOwned<char> xmlPath(numberedListPath(myListsDir, "files", ".xml.bz2"));
  // listed_ is left alone here; installListBuild gives it the new shares.
  std::vector<vxShareRoot> roots = vxShareRoot::sharesToList(sharedFolders, record.get());
  // The worker writes the plain list where it is.
  makeDirs(myListsDir);
  // The worker learns only whether progress is wanted, not the callback itself, which stays on the
  // loop's thread.
  listBuildJob_ =
      new vxListBuildJob(std::move(roots), {listCounter_, path.get(), xmlPath.get()},
                         readerThreads(), std::move(record), vxShareHashes::current(),
                         static_cast<bool>(progress_), wakeFd_, std::move(whenInstalled));
}

bool vxFileLister::waitForBuild() {
  // Noted before the take-up, which clears the pointer. True means a build was under way, not that
  // its files could be written.
  bool pending = listBuildJob_ != nullptr;
  takeUpListBuild(true);
  return pending;
}

void vxFileLister::abandonBuilds() { dropListBuilds(); }

vxSavedLists vxFileLister::takeUpSavedLists(const char* myListsDir, kovHashTable* sharedFolders,
                                            int64_t* total, std::function<void()> whenUnusable) {
  kovAssert(myListsDir != NULL && sharedFolders != NULL && total != NULL);
  if (shareStatePath_.empty()) return vxSavedLists::none;
  auto state = std::make_unique<vxShareState>();
  const char* loaded = state->load(shareStatePath_);
  // A missing state is the ordinary first start and passes without a log line; other load results
  // go on to whyUnusable.
  if (loaded == vxShareState::kMissing) return vxSavedLists::none;
  int previousCounter = listCounter_;
  // Set early because numberedListPath reads the counter. If the lists are used it stays: a saved
  // number of 7 makes the next build write "MyList(8).vxlst" rather than overwrite the lists now
  // being served.
  listCounter_ = state->listNumber;
  kovOwned<char> path(numberedListPath(myListsDir, "MyList", ".vxlst"));
  kovOwned<char> xmlPath(numberedListPath(myListsDir, "files", ".xml.bz2"));
  const char* unusable =
      vxSavedListsTakeUp::whyUnusable(*state, loaded, sharedFolders, path, xmlPath);
  if (unusable != nullptr) {
    vxLog(vxLogLevel::warning, "Not using the saved share state (%s); building the lists",
          unusable);
    listCounter_ = previousCounter;
    return vxSavedLists::none;
  }
  savedLists_.drop();
  makeCurrent(&listPath_, path);
  makeCurrent(&xmlListPath_, xmlPath);
  *total = state->totalBytes;
  std::string changed;
  // Must be asked before state is moved into savedLists_.start below.
  bool unchanged = state->foldersUnchanged(&changed);
  // No record is needed, since the loaded state already describes these shares.
  std::vector<vxShareRoot> roots = takeUpShares(sharedFolders, nullptr);
  savedLists_.start(std::move(state), std::move(roots), wakeFd_, std::move(whenUnusable));
  if (unchanged) {
    vxLog(vxLogLevel::info, "Took up the saved file lists");
    return vxSavedLists::unchanged;
  }
  vxLog(vxLogLevel::info, "Took up the saved file lists; the share changed since (%s)",
        changed.c_str());
  return vxSavedLists::changed;
}

bool vxFileLister::waitForSavedIndex() {
  bool pending = savedLists_.pending();
  savedLists_.takeUp(true, &listed_);
  // The index may turn out unusable, so having waited for one is not enough to return true.
  return pending && vxSearchQuery::currentShareIndex() != nullptr;
}

void vxFileLister::setShareStatePath(const char* path) {
  // A std::string must not be assigned a null pointer, so null becomes the empty text that means
  // no state is saved.
  shareStatePath_ = path != nullptr ? path : "";
}

void vxFileLister::setProgress(vxListProgress progress) { progress_ = std::move(progress); }

void vxFileLister::setReaderThreads(int threads) { readerThreads_ = threads < 0 ? -1 : threads; }

void vxFileLister::setRunLoop(vxRunLoop* loop) {
  if (loop_ != nullptr) {
    // The watch goes first, so woke is not called for a descriptor about to be closed. Closing
    // comes after the jobs have ended: the system may reuse the number, and a late write would
    // then reach an unrelated file.
    wakeWatch_.remove();
    // A job that would still write to the descriptor ends first.
    savedLists_.drop();
    dropListBuilds();
    // A list build is dropped, but an XML list belongs to a build already installed, so it is
    // waited for and made current.
    takeUpXmlList(true);
    endSupersededXmlJobs(true);
    if (close(wakeFd_) != 0)
      vxLog(vxLogLevel::error, "Could not close a descriptor: %s", strerror(errno));
    wakeFd_ = -1;
  }
  loop_ = loop;
  if (loop == nullptr) return;
  // Non-blocking, so that the read in woke returns EAGAIN instead of stopping the loop when the
  // counter is zero.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ == -1) {
    vxLog(vxLogLevel::error, "Could not make the XML list's wake-up: %s", strerror(errno));
    // With loop_ null again, startBuild falls back to building on the calling thread.
    loop_ = nullptr;
    return;
  }
  wakeWatch_ = loop->watch(wakeFd_, vxRunLoop::kReadable, [this](int) { woke(); });
}

bool vxFileLister::waitForXmlList() {
  bool pending = xmlJob_ != nullptr;
  takeUpXmlList(true);
  return pending && xmlListPath_ != nullptr;
}

// Leaves the run loop, its descriptor and the reader thread count as they are, so the lister can
// build again afterwards.
void vxFileLister::release() {
  progress_ = nullptr;
  savedLists_.drop();
  dropListBuilds();
  shareStatePath_.clear();
  // Deleted without being taken up, unlike in setRunLoop, because the list paths are cleared next.
  delete xmlJob_;
  xmlJob_ = nullptr;
  endSupersededXmlJobs(true);
  if (listPath_) kovFree(listPath_);
  listPath_ = nullptr;
  if (xmlListPath_) kovFree(xmlListPath_);
  xmlListPath_ = nullptr;
  listed_.release();
  listCounter_ = 0;
}

// The process's lister under the names its callers know.

char*& ownListPath = vxFileLister::shared().listPath();
// Both names are references to the lister's own members, so they show each newly installed path
// without being updated. shared() creates the lister on first use, which makes it available during
// static initialisation.
char*& ownXmlListPath = vxFileLister::shared().xmlListPath();

int64_t createFileList(const char* myListsDir, kovHashTable* sharedFolders) {
  return vxFileLister::shared().build(myListsDir, sharedFolders);
}

void startFileListBuild(const char* myListsDir, kovHashTable* sharedFolders,
                        std::function<void(int64_t total)> whenInstalled) {
  vxFileLister::shared().startBuild(myListsDir, sharedFolders, std::move(whenInstalled));
}

bool waitForFileList() { return vxFileLister::shared().waitForBuild(); }

void abandonFileListBuilds() { vxFileLister::shared().abandonBuilds(); }

vxSavedLists takeUpSavedLists(const char* myListsDir, kovHashTable* sharedFolders, int64_t* total,
                              std::function<void()> whenUnusable) {
  return vxFileLister::shared().takeUpSavedLists(myListsDir, sharedFolders, total,
                                                 std::move(whenUnusable));
}

bool waitForSavedIndex() { return vxFileLister::shared().waitForSavedIndex(); }

void setShareStatePath(const char* path) { vxFileLister::shared().setShareStatePath(path); }

void setFileListerRunLoop(vxRunLoop* loop) { vxFileLister::shared().setRunLoop(loop); }

bool waitForXmlList() { return vxFileLister::shared().waitForXmlList(); }

void setFileListProgress(vxListProgress progress) {
  vxFileLister::shared().setProgress(std::move(progress));
}

void setFileListReaderThreads(int threads) { vxFileLister::shared().setReaderThreads(threads); }

void releaseFileLister() { vxFileLister::shared().release(); }

bool sharedFileForPath(const char* virtualPath, char** localPath, int64_t* size) {
  kovAssert(virtualPath != NULL && localPath != NULL && size != NULL);
  return vxFileLister::shared().listed().fileForPath(virtualPath, localPath, size);
}

bool sharedFileForListPath(const char* listPath, char** localPath, int64_t* size) {
  kovAssert(listPath != NULL && localPath != NULL && size != NULL);
  return vxFileLister::shared().listed().fileForListPath(listPath, localPath, size);
}

bool sharedFileForHash(const char* base32, char** localPath, int64_t* size) {
  kovAssert(base32 != NULL && localPath != NULL && size != NULL);
  return vxFileLister::shared().listed().fileForHash(base32, localPath, size);
}

bool sharedLeavesForHash(const char* base32, std::vector<uint8_t>* nodes) {
  kovAssert(base32 != NULL && nodes != NULL);
  return vxFileLister::shared().listed().leavesForHash(base32, nodes);
}

int64_t sharedBytesIn(const char* folder, bool* allReadable) {
  kovAssert(folder != NULL && allReadable != NULL);
  int fd = vxFolderListing::openFolder(folder);
  // A folder that cannot be opened counts as 0 bytes, and *allReadable keeps the value the caller
  // gave it.
  if (fd == -1) return 0;
  vxFolderSizeWalker walker(folder, allReadable);
  return walker.walkRoot(fd);
}
