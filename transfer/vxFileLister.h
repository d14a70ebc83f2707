#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vxListedShares.h"
#include "vxRunLoop.h"
#include "vxSavedListsTakeUp.h"

class kovHashTable;
class vxListBuildJob;
class vxShareState;
class vxXmlListJob;

// The own file list: the text that names every shared folder and file with
// its size (CR LF lines, one tab per level, folders before files), stored
// HE3-compressed as myListsDir + "MyList(N).vxlst", the same share as an XML
// list (proto/vxXmlList) in myListsDir + "files(N).xml.bz2", and the share
// index built on the same walk.
//
// The shared folders table maps a share's name as others see it (Latin-1)
// to the local folder's path (file-system bytes, usually with a trailing
// "/"). Names on disk are UTF-8: a name is listed in Latin-1 when every one
// of its characters fits; names that do not fit, names the protocol cannot
// carry ("|", "$", 0x05, CR, LF, TAB, NUL), files whose names begin with "."
// and entries that vanish or dangle are left out, the first two with a log
// line. Names within a folder are listed in byte order.
//
// The XML list names the same entries under their UTF-8 names, and also the
// names that are valid UTF-8 but not Latin-1, with everything below them;
// the other rules hold for it too (and names with control characters stay
// out of it). A file's TTH attribute is written when its content hash is
// known. Neither the share index nor the returned total counts what only
// the XML list names.
//
// The parts: vxFolderReaders reads the shared folders (vxFolderListing,
// vxWalkedFolder), vxListBuilder lists them in walk order into the
// vxPlainListWriter, the XML list's text (vxXmlListWriter) and an
// vxIndexFeed; vxXmlListJob compresses and writes the XML list,
// vxListBuildJob runs a whole build on a thread, vxSavedListsTakeUp takes
// up the lists a saved vxShareState names (vxSavedIndexJob rebuilds their
// index), and vxListedShares answers requests for the files the current
// lists name.

// Told as a build enters each shared folder: how many files the plain list
// holds so far and the local path of the folder (file-system bytes, valid
// during the call); at the end of the build, the number of files listed and
// a null folder. Called once per folder, on the building thread, so it must
// be cheap; the programs decide how often to show it (vxProgressThrottle).
using vxListProgress = std::function<void(int64_t filesListed, const char* folder)>;

// How a start took up the lists of the last run.
enum class vxSavedLists {
  none,       // it did not: build them
  unchanged,  // every shared folder is as it was
  changed,    // something changed since: build them anew, when convenient
};

// The own lists and what they serve. The program has one, shared(), which
// the free functions below reach; the share index it installs is the
// process's (vxSearchQuery::installShareIndex). Lives on the run loop's
// thread.
class vxFileLister {
 public:
  vxFileLister() = default;
  ~vxFileLister();
  vxFileLister(const vxFileLister&) = delete;
  vxFileLister& operator=(const vxFileLister&) = delete;

  // The process's lister. Never destroyed: a build may still run at exit.
  static vxFileLister& shared();

  // Builds the list from the table (walked in its order), installs the new
  // share index, writes the plain list and makes it current (listPath). The
  // XML list is compressed and written (replaced atomically) on a thread of
  // its own; xmlListPath names it once it is in place, which the run loop
  // given to setRunLoop learns by itself, and other callers through
  // waitForXmlList. Until then the previous XML list, if any, stays the
  // current one; a new build supersedes an XML list still being written.
  // Returns the total size of every file the plain list lists.
  int64_t build(const char* myListsDir, kovHashTable* sharedFolders);

  // The same build on a thread of its own, so that the run loop goes on
  // meanwhile: the lists and index of the last build keep serving until the
  // loop's thread installs the new ones, logs "Done Creating File List",
  // tells the progress callback the end and calls whenInstalled with the
  // total. The walk's log lines come from that thread. A later build (this
  // or build) supersedes one still under way, whose lists are never used.
  // Without a run loop (setRunLoop) it is build. The share's hashes
  // (vxShareHashes::current()) must stay until the build is installed or
  // abandoned (abandonBuilds).
  void startBuild(const char* myListsDir, kovHashTable* sharedFolders,
                  std::function<void(int64_t total)> whenInstalled);
  // Waits for the build of startBuild and installs it: true when one was
  // under way.
  bool waitForBuild();
  // Ends every build still under way without installing it.
  void abandonBuilds();

  // At a start, before any build: when the share state saved by the last
  // build (setShareStatePath) was made from this table and its lists are
  // still in myListsDir, makes those lists and the table's shares current,
  // stores the share's total in *total, and rebuilds the share index from
  // the state on a thread of its own. The index is installed on the run
  // loop's thread once ready (or by waitForSavedIndex); until then there is
  // none, so searches find nothing and requests for shared files are
  // refused. Should the state not read back whole, the index is not
  // installed and whenUnusable is called there instead. A build drops an
  // index still on its way. Returns whether the lists were taken up, and
  // whether the shared folders' modification times are the saved ones. A
  // damaged state, one of another version or of another table, or one whose
  // lists are gone is not used, with a log line.
  vxSavedLists takeUpSavedLists(const char* myListsDir, kovHashTable* sharedFolders, int64_t* total,
                                std::function<void()> whenUnusable = nullptr);
  // Waits for the index of takeUpSavedLists and installs it: true when one
  // was on its way and is now installed.
  bool waitForSavedIndex();

  // Where each build saves its share state (vxShareState) once its XML list
  // is in place; null or "" (the default) saves none.
  void setShareStatePath(const char* path);

  // Requests for the files the current lists name (vxListedShares).
  const vxListedShares& listed() const { return listed_; }

  // The loop on whose thread a written XML list is taken up (null: none;
  // then only waitForXmlList takes it up). Set it before the first build.
  void setRunLoop(vxRunLoop* loop);
  // Waits for the XML list of the last build and makes it current: true
  // when one was under way and xmlListPath now names it.
  bool waitForXmlList();

  // Replaces the progress callback of every later build; an empty one
  // stops the reports.
  void setProgress(vxListProgress progress);
  // How many worker threads read the shared folders of a build ahead of
  // the thread that lists them (0: that thread reads them all); a negative
  // count restores the default, which follows the number of cores. The
  // lists are the same whatever the count.
  void setReaderThreads(int threads);

  // Releases the current lists' paths, the progress callback, builds under
  // way, the state path and the copy of the shared folders, abandoning an
  // XML list still being written; the list counter starts again at 0.
  void release();

  // The paths of the current plain and XML lists ("files.xml.bz2" as peers
  // ask for it), or null while there is none; kovAlloc texts owned by the
  // lister, which replaces them as it installs lists.
  char*& listPath() { return listPath_; }
  char*& xmlListPath() { return xmlListPath_; }

 private:
  int readerThreads() const;
  char* numberedListPath(const char* myListsDir, const char* name, const char* extension) const;
  std::unique_ptr<vxShareState> beginBuild();
  std::vector<vxShareRoot> takeUpShares(kovHashTable* sharedFolders, vxShareState* record);
  void woke();
  void startXmlList(const char* path, std::string text, std::unique_ptr<vxShareState> state);
  void takeUpXmlList(bool wait);
  void endSupersededXmlJobs(bool wait);
  void takeUpListBuild(bool wait);
  void installListBuild(std::unique_ptr<vxListBuildJob> job);
  void supersedeListBuild();
  void endSupersededBuilds(bool wait);
  void dropListBuilds();

  char* listPath_ = nullptr;
  char* xmlListPath_ = nullptr;
  int listCounter_ = 0;
  vxListedShares listed_;
  vxListProgress progress_;
  int readerThreads_ = -1;  // negative: the default
  // Where builds save their share state; empty: nowhere.
  std::string shareStatePath_;

  vxRunLoop* loop_ = nullptr;
  // Written by every job when it has something for the loop's thread.
  int wakeFd_ = -1;
  vxRunLoop::WatchHandle wakeWatch_;

  vxXmlListJob* xmlJob_ = nullptr;
  // Cancelled jobs not yet ended: a build does not wait for them.
  std::vector<vxXmlListJob*> supersededXmlJobs_;
  vxSavedListsTakeUp savedLists_;
  vxListBuildJob* listBuildJob_ = nullptr;
  // Superseded builds not yet ended: a new build does not wait for them.
  std::vector<vxListBuildJob*> supersededBuilds_;
};

// The process's lister, through the names its callers know: each function
// below is the call of the same meaning on vxFileLister::shared()
// (createFileList is build, startFileListBuild startBuild, and so on).

// The path of the current own list, or null before the first build. Owned
// by the lister.
extern char*& ownListPath;
// The path of the current own XML list ("files.xml.bz2" as peers ask for
// it), or null while there is none. Owned by the lister.
extern char*& ownXmlListPath;

int64_t createFileList(const char* myListsDir, kovHashTable* sharedFolders);
void startFileListBuild(const char* myListsDir, kovHashTable* sharedFolders,
                        std::function<void(int64_t total)> whenInstalled);
bool waitForFileList();
void abandonFileListBuilds();
vxSavedLists takeUpSavedLists(const char* myListsDir, kovHashTable* sharedFolders, int64_t* total,
                              std::function<void()> whenUnusable = nullptr);
bool waitForSavedIndex();
void setShareStatePath(const char* path);
void setFileListerRunLoop(vxRunLoop* loop);
bool waitForXmlList();
void setFileListProgress(vxListProgress progress);
void setFileListReaderThreads(int threads);
void releaseFileLister();

// For serving "$Get": when the current own list lists a file under exactly
// this virtual path ("Share\Folder\file.ext"), stores a new text with its
// local path in *localPath (the caller releases it with kovFree), its
// current size on disk in *size, and returns true. Anything else (folders,
// unlisted or vanished files, other letter case) gives false and leaves
// both untouched.
bool sharedFileForPath(const char* virtualPath, char** localPath, int64_t* size);

// For serving a request by the XML list's path: "/Share/Folder/file.ext",
// UTF-8 names with "/" separators and a leading "/". Same answers and
// ownership as sharedFileForPath; a file that only the XML list names is
// served under exactly its path there.
bool sharedFileForListPath(const char* listPath, char** localPath, int64_t* size);

// For serving by content hash ("TTH/" and 39 base32 characters): the file
// that the current lists name with this hash, when the share's hashes
// (vxShareHashes::current()) still give the file as it is now that hash.
// Same answers and ownership as sharedFileForPath.
bool sharedFileForHash(const char* base32, char** localPath, int64_t* size);
// The kept level of that file's hash tree, for "$ADCGET tthl".
bool sharedLeavesForHash(const char* base32, std::vector<uint8_t>* nodes);

// The total size of every file below the folder (a local path without a
// trailing "/"), dot files included. A name that cannot be listed, or a file
// whose length cannot be read, clears *allReadable (the caller sets it
// first). Takes nothing from the checked allocator, so that a worker thread
// may call it.
int64_t sharedBytesIn(const char* folder, bool* allReadable);
