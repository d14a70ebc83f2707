#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class kovHashTable;
class vxRunLoop;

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

// The path of the current own list, or null before the first build. Owned
// by the lister.
extern char* ownListPath;

// Builds the list from the table (walked in its order), installs the new
// share index, writes the plain list and sets ownListPath. The XML list is
// compressed and written (replaced atomically) on a thread of its own;
// ownXmlListPath names it once it is in place, which the run loop given to
// setFileListerRunLoop learns by itself, and other callers through
// waitForXmlList. Until then the previous XML list, if any, stays the
// current one; a new build supersedes an XML list still being written.
// Returns the total size of every file the plain list lists.
int64_t createFileList(const char* myListsDir, kovHashTable* sharedFolders);

// The same build on a thread of its own, so that the run loop goes on
// meanwhile: the lists and index of the last build keep serving until the
// loop's thread installs the new ones, logs "Done Creating File List", tells
// the progress callback the end and calls whenInstalled with the total. The
// walk's log lines come from that thread. A later build (this or
// createFileList) supersedes one still under way, whose lists are never
// used. Without a run loop (setFileListerRunLoop) it is createFileList. The
// share's hashes (vxShareHashes::current()) must stay until the build is
// installed or abandoned (abandonFileListBuilds).
void startFileListBuild(const char* myListsDir, kovHashTable* sharedFolders,
                        std::function<void(int64_t total)> whenInstalled);
// Waits for the build of startFileListBuild and installs it: true when one
// was under way.
bool waitForFileList();
// Ends every build still under way without installing it.
void abandonFileListBuilds();

// How a start took up the lists of the last run.
enum class vxSavedLists {
  none,       // it did not: build them
  unchanged,  // every shared folder is as it was
  changed,    // something changed since: build them anew, when convenient
};
// At a start, before any build: when the share state saved by the last
// build (setShareStatePath) was made from this table and its lists are
// still in myListsDir, makes those lists and the table's shares current,
// stores the share's total in *total, and rebuilds the share index from the
// state on a thread of its own. The index is installed on the run loop's
// thread once ready (or by waitForSavedIndex); until then there is none,
// so searches find nothing and requests for shared files are refused. Should the state not read
// back whole, the index is not installed and whenUnusable is called there instead. A build drops an
// index still on its way. Returns whether the lists were taken up, and
// whether the shared folders' modification times are the saved ones. A
// damaged state, one of another version or of another table, or one whose
// lists are gone is not used, with a log line.
vxSavedLists takeUpSavedLists(const char* myListsDir, kovHashTable* sharedFolders, int64_t* total,
                              std::function<void()> whenUnusable = nullptr);
// Waits for the index of takeUpSavedLists and installs it: true when one was
// on its way and is now installed.
bool waitForSavedIndex();

// Where each build saves its share state (vxShareState) once its XML list
// is in place; null or "" (the default) saves none.
void setShareStatePath(const char* path);

// The total size of every file below the folder (a local path without a
// trailing "/"), dot files included. A name that cannot be listed, or a file
// whose length cannot be read, clears *allReadable (the caller sets it
// first). Takes nothing from the checked allocator, so that a worker thread
// may call it.
int64_t sharedBytesIn(const char* folder, bool* allReadable);

// For serving "$Get": when the current own list lists a file under exactly
// this virtual path ("Share\Folder\file.ext"), stores a new text with its
// local path in *localPath (the caller releases it with kovFree), its
// current size on disk in *size, and returns true. Anything else (folders,
// unlisted or vanished files, other letter case) gives false and leaves
// both untouched.
bool sharedFileForPath(const char* virtualPath, char** localPath, int64_t* size);

// The path of the current own XML list ("files.xml.bz2" as peers ask for
// it), or null while there is none. Owned by the lister.
extern char* ownXmlListPath;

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

// The loop on whose thread a written XML list is taken up (null: none; then
// only waitForXmlList takes it up). Set it before the first build.
void setFileListerRunLoop(vxRunLoop* loop);
// Waits for the XML list of the last build and makes it current: true when
// one was under way and ownXmlListPath now names it.
bool waitForXmlList();

// Told as a build enters each shared folder: how many files the plain list
// holds so far and the local path of the folder (file-system bytes, valid
// during the call); at the end of the build, the number of files listed and
// a null folder. Called once per folder, on the building thread, so it must
// be cheap; the programs decide how often to show it (vxProgressThrottle).
using vxListProgress = std::function<void(int64_t filesListed, const char* folder)>;
// Replaces the progress callback of every later build; an empty one stops
// the reports.
void setFileListProgress(vxListProgress progress);

// How many worker threads read the shared folders of a build ahead of the
// thread that lists them (0: that thread reads them all); a negative count
// restores the default, which follows the number of cores. The lists are
// the same whatever the count.
void setFileListReaderThreads(int threads);

// Releases ownListPath, the progress callback, builds under way, the state path and the lister's
// copy of the shared folders (at shutdown, and between tests), abandoning an XML list still being
// written; the list counter starts again at 0.
void releaseFileLister();
