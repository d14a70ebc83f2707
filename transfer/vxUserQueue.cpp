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
  if (file->isHeld()) heldCount++;
}

vxQueuedFile* vxUserQueue::take(vxQueuedFile* file) {
  kovAssert(remotePaths.contains(file->getRemotePath()));
  void* removed = fileQueue.remove(file);
  kovAssert(removed == file);
  if (file->isHeld()) heldCount--;
  if (find(file->getRemotePath()) == nullptr) remotePaths.remove(file->getRemotePath());
  return file;
}

vxQueuedFile* vxUserQueue::takeFirst() {
  kovAssert(fileQueue.length() > 0);
  return take(static_cast<vxQueuedFile*>(fileQueue.get(0)));
}

vxQueuedFile* vxUserQueue::takeFirstWanted() {
  for (void* value : kovValues(&fileQueue)) {
    auto* file = static_cast<vxQueuedFile*>(value);
    if (!file->isHeld()) return take(file);
  }
  kovAssert(false && "no wanted file");
  return nullptr;
}

vxQueuedFile* vxUserQueue::find(const char* remotePath) {
  for (void* value : kovValues(&fileQueue)) {
    auto* file = static_cast<vxQueuedFile*>(value);
    if (streqv(file->getRemotePath(), remotePath)) return file;
  }
  return nullptr;
}
