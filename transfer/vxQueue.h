#pragma once

#include <cstdint>

#include "kovHashTable.h"
#include "kovLinkedList.h"

class kovDatum;
class vxQueuedFile;
class vxUserQueue;

// The download queue: every requested file not yet received, grouped by the
// nick that offers it, plus the files that a connection has taken and not
// finished yet. It is kept in VXQueue.config (one nick line, then one
// tab-indented vxQueuedFile line per file; in-progress files first, each
// under its own nick line; list requests never get a file line) and is
// saved at destruction. The queue owns every vxQueuedFile it holds.
class vxQueue {
 public:
  // The mirror of the queue (the transfers window). Each call hands over a
  // transfer row (vxTransferRow.h) that the receiver owns and releases with
  // deleteTransferRow. The queue never calls fileChanged.
  class EventHandler {
   public:
    virtual ~EventHandler();
    virtual void fileAdded(kovDatum* row) = 0;
    virtual void fileRemoved(kovDatum* row) = 0;
    virtual void fileChanged(kovDatum* row) = 0;
    // A download failed in a way the user must hear of (the file stays
    // queued, unless its last source was dropped): its local path and the
    // reason. Nothing by default.
    virtual void downloadFailed(const char* localPath, const char* reason);
  };

  // Loads the queue file at path when it exists.
  explicit vxQueue(const char* path);
  // Saves to the queue's own path, then deletes every file.
  ~vxQueue();
  vxQueue(const vxQueue&) = delete;
  vxQueue& operator=(const vxQueue&) = delete;

  // Takes ownership. A file that matches one in progress (same nick and
  // remote path) is dropped; a queued file with the same nick and remote
  // path is replaced by the new one.
  void add(vxQueuedFile* file);
  // Whether the nick has a queued file that may be asked for: one that is
  // neither paused nor held.
  bool hasFiles(const char* nick);
  // Whether the nick has any queued file, paused ones included.
  bool hasQueued(const char* nick);
  // A new text: "Download" when the nick has queued files, else "Upload".
  char* directionFor(const char* nick);
  // Moves the nick's next file (the first of its highest priority, never a
  // paused one) to the front of the in-progress list and returns it; the
  // queue keeps ownership. hasFiles(nick) must be true.
  vxQueuedFile* takeNext(const char* nick);
  // Gives an in-progress file back: it goes to the end of its user's queue.
  void requeue(vxQueuedFile* file);
  // Gives an in-progress file back with the reason on its row, and tells
  // the listener (downloadFailed). A held file stays queued without being
  // taken again until the user queues it anew.
  void requeueFailed(vxQueuedFile* file, const char* reason, bool hold);
  // Drops an in-progress file for good and deletes it.
  void finish(vxQueuedFile* file);
  // Reports a completed download (status 16) at the rate to the listener;
  // the caller then calls finish.
  void completed(vxQueuedFile* file, int rate);
  void removeFile(const char* nick, const char* remotePath);

  // Sources of one file: records of other nicks with the same content hash
  // and local path. Each gives the size its peer claimed; only those that
  // agree share a download, and the file's hash tree decides between sizes
  // (dropSourcesOfSize). How many there are besides the file's own record
  // at its size, queued or in progress (none for a file without a hash).
  int otherSources(vxQueuedFile* file);
  // Those in progress, at any size: they write the same local file.
  int otherSourcesInProgress(vxQueuedFile* file);
  // Removes the other sources still queued, at any size (the file is done);
  // in-progress ones stay with their connections.
  void dropOtherSources(vxQueuedFile* file);
  // The file's hash tree says it cannot have the size this in-progress
  // record gives: the record goes, with every queued source that gives that
  // size, and the others stay. Deletes the record; when no source is left
  // the listener hears the reason (downloadFailed).
  void dropSourcesOfSize(vxQueuedFile* file, const char* reason);
  void removeUser(const char* nick);
  // Queued files of every user; in-progress files are not counted.
  int countFiles();
  // A new list of new texts, the nicks with files that may be asked for,
  // those whose best file has the higher priority first. The caller frees
  // the texts and deletes the list.
  kovLinkedList* userNicks();
  // Not owned; a new listener is told about every queued file at once.
  void setListener(EventHandler* listener);

  // Sets a queued file's priority (clamped to paused..highest) and reports
  // the file again (removed, then added). False when no such file is queued.
  bool setPriority(const char* nick, const char* remotePath, int priority);
  // A queued file's priority, or -1 when it is not queued.
  int priorityOf(const char* nick, const char* remotePath);

  // The download folder setting went from oldFolder to newFolder: each
  // queued file that was never started (no bytes at its local path yet) and
  // goes where the old folder puts its remote path (localPathIn) moves to
  // the new folder. A file with a target of its own, or one in progress,
  // stays. Each moved file is reported again (removed, then added), and the
  // queue file is saved when any moved. Returns how many moved.
  int followDownloadFolder(const char* oldFolder, const char* newFolder);

  bool isPaused(const char* nick);
  void pause(const char* nick);
  void resume(const char* nick);
  // Takes the nick's held files back into the queue, to be asked for again
  // (each reported again, without its reason); answers how many there were.
  int releaseHeld(const char* nick);

  // Replaces the queue file atomically. True when the new file is in place.
  bool save(const char* path);

  // The in-progress files, newest first, for walking.
  kovLinkedList* inProgressFiles() { return inProgress; }

  // The connection request throttle: asks the shell (vxGlue) to get a
  // connection to the nick, preferring the given hub (either may be null),
  // unless a call for the same nick came less than two seconds before.
  // Every nick is forgotten at most 30 seconds after the first call of a
  // round.
  static void askForConnection(const char* nick, const char* hubName, const char* hubAddress);
  // The same at a given time (seconds since 1970), for tests.
  static void askForConnection(const char* nick, const char* hubName, const char* hubAddress,
                               int64_t now);
  // Drops the throttle's memory (at shutdown, and between tests).
  static void forgetConnectionAttempts();

 private:
  void load(const char* path);
  void report(bool added, vxQueuedFile* file, int status, int bps);
  vxUserQueue* queueOf(const char* nick);
  void dropUserQueueIfEmpty(vxUserQueue* userQueue);
  vxQueuedFile* inProgressMatch(vxQueuedFile* file);

  char* path;
  kovHashTable* userQueues;
  kovLinkedList* inProgress;
  EventHandler* listener = nullptr;
  kovHashTable* pausedUsers;
};
