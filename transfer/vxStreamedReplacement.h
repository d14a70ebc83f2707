#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Writes a file whole through a temporary file beside it (path + ".tmp",
// as replaceFileAtomically names it), synced and then renamed over the old
// one, its folder synced; this one takes the text in pieces, so that a
// converted list never sits in memory whole, and uses only system calls,
// so that a worker may write it. What goes wrong is added to the log lines
// it is given, for the loop's thread to log.
class vxStreamedReplacement {
 public:
  vxStreamedReplacement(const std::string& path, std::vector<std::string>* log);
  ~vxStreamedReplacement();
  vxStreamedReplacement(const vxStreamedReplacement&) = delete;
  vxStreamedReplacement& operator=(const vxStreamedReplacement&) = delete;

  // Bytes handed in so far: the offset of the next one in the file.
  int64_t length() const { return length_; }

  void append(const char* bytes, int64_t count);
  void append(const char* text) { append(text, static_cast<int64_t>(strlen(text))); }
  void appendTabs(int count);

  // True when the file holds everything appended.
  bool commit();

 private:
  // Folder offsets in the text are ints.
  static constexpr int64_t kTextLimit = INT_MAX - 1;
  static constexpr int64_t kBufferBytes = 1 << 20;
  static constexpr size_t kPendingBuffers = 4;

  void syncFolder();
  void fail(const char* what);
  void flush();
  void writePending();
  void stopWriter();

  std::string path_;
  std::string temporary_;
  std::vector<std::string>* log_;
  std::vector<char> buffer_;
  int64_t used_ = 0;
  int64_t length_ = 0;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::vector<char>> pending_;
  bool writerStops_ = false;
  // Set by the writer only, read once it has stopped.
  int writeErrno_ = 0;
};
