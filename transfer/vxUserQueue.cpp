/*
 * Keeps a linked list of files and a set of their remote paths in step: append adds to both, and
 * take, which takeFirst also goes through, removes from both. The set answers holds() without a
 * scan, while next() and find() walk the list.
 */
#include "vxUserQueue.h"

#include "kovAlloc.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxQueuedFile.h"

vxUserQueue::vxUserQueue(const char* nick) : nick(copyString(nick)) {}

vxUserQueue::~vxUserQueue() {
  while (fileQueue.length() > 0) delete static_cast<vxQueuedFile*>(fileQueue.removeAt(0));
  kovFree(nick);
}

void vxUserQueue::append(vxQueuedFile* file) {
  kovAssert(!remotePaths.contains(file->getRemotePath()));
  fileQueue.append(file);
  remotePaths.put(file->getRemotePath(), nullptr);
}

vxQueuedFile* vxUserQueue::take(vxQueuedFile* file) {
  kovAssert(remotePaths.contains(file->getRemotePath()));
  void* removed = fileQueue.remove(file);
  kovAssert(removed == file);
  // Searched after the unlinking, so that the file does not find itself: the path leaves the set
  // only when no other queued file has it.
  if (find(file->getRemotePath()) == nullptr) remotePaths.remove(file->getRemotePath());
  return file;
}

vxQueuedFile* vxUserQueue::takeFirst() {
  kovAssert(fileQueue.length() > 0);
  return take(static_cast<vxQueuedFile*>(fileQueue.get(0)));
}

vxQueuedFile* vxUserQueue::next() {
  vxQueuedFile* best = nullptr;
  for (kovLinkedList::Node* node = fileQueue.firstNode(); node != fileQueue.sentinel();
       node = node->next) {
    auto* file = static_cast<vxQueuedFile*>(node->value);
    if (file->getPriority() == kPriorityPaused || file->isHeld()) continue;
    // Strictly greater, so the earliest wins among equals: of eligible files with priorities 2, 5
    // and 5, the second is returned.
    if (best == nullptr || file->getPriority() > best->getPriority()) best = file;
  }
  return best;
}

int vxUserQueue::bestPriority() {
  vxQueuedFile* best = next();
  return best != nullptr ? best->getPriority() : -1;
}

vxQueuedFile* vxUserQueue::find(const char* remotePath) {
  for (void* value : kovValues(&fileQueue)) {
    auto* file = static_cast<vxQueuedFile*>(value);
    if (streqv(file->getRemotePath(), remotePath)) return file;
  }
  return nullptr;
}
