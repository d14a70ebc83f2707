#pragma once

// A first-in first-out byte queue made of a chain of fixed-size chunks, so
// that appending never moves queued data. After every consume the first
// chunk holds at least minWindowSize contiguous unread bytes whenever that
// many are queued at all: a parser can look at a window of the head through
// readPointer() without stitching chunks together.
//
// A chunk of N bytes carries at most N - 1 bytes of data (it is full when
// writePos reaches lastByte), and every chunk but the last is full.
class kovBuffer {
 public:
  static constexpr int minWindowSize = 240;

  class kovDataChunk {
   public:
    explicit kovDataChunk(int size);
    virtual ~kovDataChunk();
    kovDataChunk(const kovDataChunk&) = delete;
    kovDataChunk& operator=(const kovDataChunk&) = delete;

    bool isFull() const { return writePos == lastByte; }
    int unread() const { return static_cast<int>(writePos - readPos); }
    int room() const { return static_cast<int>(lastByte - writePos); }

    char* data;
    char* readPos;
    char* writePos;
    char* lastByte;
    kovDataChunk* next;
  };

  kovBuffer();
  explicit kovBuffer(int chunkSize);
  virtual ~kovBuffer();
  kovBuffer(const kovBuffer&) = delete;
  kovBuffer& operator=(const kovBuffer&) = delete;

  // Appends length bytes (length >= 0); the buffer grows without limit.
  void write(const char* data, int length);

  // Total unread bytes in the chain.
  int bytesLeft() const { return total; }

  // Unread bytes in the first chunk: the contiguous run at readPointer().
  int maxRead() const { return first->unread(); }

  // The first unread byte; valid until the next consume or write.
  const char* readPointer() const { return first->readPos; }

  // Fills starts and lengths with up to `most` contiguous runs of unread
  // bytes from the head on, in order, for a gathering write; returns how
  // many. Valid until the next consume or write.
  int headRuns(const char** starts, int* lengths, int most) const;

  // Drops the first n unread bytes; n must not exceed maxRead().
  void consume(int n);

  // Offset of the first occurrence of the byte in the unread data, or -1.
  int indexOf(char byte) const;

  // A new NUL-terminated kovAlloc text of the unread bytes up to and
  // including the first occurrence of the byte, which are consumed; null
  // (and nothing consumed) when the byte does not occur.
  char* readUntil(char byte);

  int getChunkSize() const { return chunkSize; }

 private:
  void dropEmptyHead();
  void repairWindow();

  kovDataChunk* first;
  int chunkSize;
  // Kept so that appending and counting do not walk the chain.
  kovDataChunk* last;
  int total;
};
