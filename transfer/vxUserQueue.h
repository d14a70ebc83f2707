#pragma once

#include "kovHashTable.h"
#include "kovLinkedList.h"

class vxQueuedFile;

// The files queued from one nick, in the order they were queued; they are
// asked for by priority (next), in that order among equals. remotePaths holds the
// remote path of every file in fileQueue (as a set) and nothing else; the
// queue keeps that true. The user queue owns its files.
class vxUserQueue {
 public:
  explicit vxUserQueue(const char* nick);
  // Deletes every file still queued.
  ~vxUserQueue();
  vxUserQueue(const vxUserQueue&) = delete;
  vxUserQueue& operator=(const vxUserQueue&) = delete;

  const char* getNick() const { return nick; }
  bool isEmpty() const { return fileQueue.length() == 0; }
  int length() const { return fileQueue.length(); }
  bool holds(const char* remotePath) { return remotePaths.contains(remotePath); }

  // Appends a file whose remote path is not queued yet; takes ownership.
  void append(vxQueuedFile* file);
  // Unlinks this very file (which must be queued) and hands it back.
  vxQueuedFile* take(vxQueuedFile* file);
  // Unlinks and returns the first file; the queue must not be empty.
  vxQueuedFile* takeFirst();
  // The file to ask for next: the first of the highest priority that is
  // neither paused nor held (vxQueuedFile::isHeld). Null when there is none.
  vxQueuedFile* next();
  // next()'s priority, or -1 when there is no such file.
  int bestPriority();
  // The first queued file with that remote path, or null; it stays queued.
  vxQueuedFile* find(const char* remotePath);
  // The files in order, for walking (not for changing).
  kovLinkedList* files() { return &fileQueue; }

 private:
  char* nick;
  kovLinkedList fileQueue;
  kovHashTable remotePaths{64};
};
