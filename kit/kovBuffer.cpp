#include "kovBuffer.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "kovAlloc.h"
#include "vxLog.h"

kovBuffer::kovDataChunk::kovDataChunk(int size) {
  kovAssert(size > minWindowSize);
  data = static_cast<char*>(kovAlloc(size));
  readPos = data;
  writePos = data;
  lastByte = data + size - 1;
  next = nullptr;
}

kovBuffer::kovDataChunk::~kovDataChunk() { kovFree(data); }

kovBuffer::kovBuffer() : kovBuffer(4096) {}

kovBuffer::kovBuffer(int chunkSize) : chunkSize(chunkSize), total(0) {
  kovAssert(this->chunkSize > minWindowSize);
  first = new kovDataChunk(chunkSize);
  last = first;
}

kovBuffer::~kovBuffer() {
  while (first != nullptr) {
    kovDataChunk* next = first->next;
    delete first;
    first = next;
  }
}

void kovBuffer::write(const char* data, int length) {
  kovAssert(length >= 0);
  kovAssert(length <= INT_MAX - total);
  total += length;
  // Every chunk before the last is full, so new bytes always go to the last.
  while (length > 0) {
    if (last->isFull()) {
      last->next = new kovDataChunk(chunkSize);
      last = last->next;
    }
    int piece = last->room() < length ? last->room() : length;
    memcpy(last->writePos, data, piece);
    last->writePos += piece;
    data += piece;
    length -= piece;
  }
}

void kovBuffer::consume(int n) {
  // Consuming past the head run would walk readPos beyond the chunk.
  kovAssert(n >= 0 && n <= maxRead());
  first->readPos += n;
  total -= n;
  dropEmptyHead();
  repairWindow();
}

// A full head chunk that is fully read carries nothing more: its successor,
// or a fresh chunk, takes its place. A non-full head is kept so that writes
// continue in it.
void kovBuffer::dropEmptyHead() {
  if (first->readPos != first->lastByte) return;
  kovDataChunk* old = first;
  first = old->next != nullptr ? old->next : new kovDataChunk(chunkSize);
  if (old == last) last = first;
  delete old;
}

// Joins a short head run with the whole successor so that the head offers
// at least minWindowSize contiguous bytes whenever that many are queued.
void kovBuffer::repairWindow() {
  kovDataChunk* successor = first->next;
  if (!first->isFull() || successor == nullptr) return;
  int head = first->unread();
  if (head >= minWindowSize) return;
  vxLog(vxLogLevel::debug, "Resizing Buffer Frame");
  int tail = successor->unread();
  kovDataChunk* joined = new kovDataChunk(head + chunkSize);
  memcpy(joined->writePos, first->readPos, head);
  memcpy(joined->writePos + head, successor->readPos, tail);
  joined->writePos += head + tail;
  joined->next = successor->next;
  if (successor == last) last = joined;
  delete first;
  delete successor;
  first = joined;
}

int kovBuffer::headRuns(const char** starts, int* lengths, int most) const {
  int count = 0;
  for (const kovDataChunk* chunk = first; chunk != nullptr && count < most; chunk = chunk->next) {
    if (chunk->unread() == 0) continue;
    starts[count] = chunk->readPos;
    lengths[count] = chunk->unread();
    ++count;
  }
  return count;
}

int kovBuffer::indexOf(char byte) const {
  int offset = 0;
  for (const kovDataChunk* chunk = first; chunk != nullptr; chunk = chunk->next) {
    int run = chunk->unread();
    const void* hit = memchr(chunk->readPos, static_cast<unsigned char>(byte), run);
    if (hit != nullptr)
      return offset + static_cast<int>(static_cast<const char*>(hit) - chunk->readPos);
    offset += run;
  }
  return -1;
}

char* kovBuffer::readUntil(char byte) {
  int position = indexOf(byte);
  if (position < 0) return nullptr;
  int wanted = position + 1;
  char* result = static_cast<char*>(kovAlloc(wanted + 1));
  int copied = 0;
  while (copied < wanted) {
    int run = maxRead();
    int piece = run < wanted - copied ? run : wanted - copied;
    memcpy(result + copied, readPointer(), piece);
    copied += piece;
    consume(piece);
  }
  result[wanted] = '\0';
  return result;
}
