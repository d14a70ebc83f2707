/*
 * Collects appended text in a buffer and passes each full one through a bounded queue to a writer
 * thread, started at the first flush. commit sends the rest, joins the writer, then syncs, closes
 * and renames; without a successful commit the destructor removes the temporary file. The first
 * failure sets failed_, after which further text is dropped and commit returns false. The mutex
 * guards pending_ and writerStops_, while the buffer and failed_ stay with the calling thread.
 */
#include "vxStreamedReplacement.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "vxWorkerLogLine.h"

vxStreamedReplacement::vxStreamedReplacement(const std::string& path, std::vector<std::string>* log)
    : path_(path), temporary_(path + ".tmp"), log_(log) {
  buffer_.resize(kBufferBytes);
  fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ == -1) fail("open");
}

vxStreamedReplacement::~vxStreamedReplacement() {
  // The writer must be joined before the descriptor is closed under it, and a std::thread
  // destroyed while joinable ends the program.
  stopWriter();
  if (fd_ != -1 && close(fd_) != 0) fail("close");
  // ENOENT is no news here: if the open failed there may be no temporary file.
  if (!committed_ && unlink(temporary_.c_str()) != 0 && errno != ENOENT)
    log_->push_back(workerLogLine("Could not remove %s: %s", temporary_.c_str(), strerror(errno)));
}

void vxStreamedReplacement::append(const char* bytes, int64_t count) {
  // A piece that would cross the limit is refused whole, and length_ stays as it was.
  if (length_ + count > kTextLimit) {
    if (!failed_) log_->push_back("The converted file list is too large; the rest is left out");
    failed_ = true;
  }
  if (failed_) return;
  length_ += count;
  while (count > 0) {
    int64_t room = kBufferBytes - used_;
    // With 1048000 bytes used and 1000 to add, 576 fill the buffer, it is flushed, and 424 start
    // the next.
    int64_t piece = count < room ? count : room;
    memcpy(buffer_.data() + used_, bytes, static_cast<size_t>(piece));
    used_ += piece;
    bytes += piece;
    count -= piece;
    if (used_ == kBufferBytes) flush();
  }
}

void vxStreamedReplacement::appendTabs(int count) {
  static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  // 35 tabs go out as 16, 16 and 3.
  for (; count > 0; count -= 16) append(tabs, count < 16 ? count : 16);
}

bool vxStreamedReplacement::commit() {
  flush();
  // Joined before the sync, which covers only what has already been written, and so that a write
  // error is known before the rename.
  stopWriter();
  if (fd_ == -1) return false;
  if (!failed_ && fsync(fd_) != 0) fail("sync");
  if (close(fd_) != 0) fail("close");
  // Keeps the destructor from closing the descriptor again.
  fd_ = -1;
  if (!failed_ && rename(temporary_.c_str(), path_.c_str()) != 0) fail("rename");
  if (failed_) return false;
  committed_ = true;
  syncFolder();
  return true;
}

// So that the rename survives a crash, as syncFolderOf does; a failure is
// logged and does not undo it.
void vxStreamedReplacement::syncFolder() {
  size_t slash = path_.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    log_->push_back(
        workerLogLine("Could not open folder %s to sync it: %s", folder.c_str(), strerror(errno)));
    return;
  }
  if (fsync(fd) != 0)
    log_->push_back(workerLogLine("Could not sync folder %s: %s", folder.c_str(), strerror(errno)));
  if (close(fd) != 0)
    log_->push_back(
        workerLogLine("Could not close folder %s: %s", folder.c_str(), strerror(errno)));
}

void vxStreamedReplacement::fail(const char* what) {
  // Reads errno, so call it right after the failing call. Only the first failure is logged, as
  // later ones tend to follow from it.
  if (!failed_)
    log_->push_back(
        workerLogLine("Could not %s %s: %s", what, temporary_.c_str(), strerror(errno)));
  failed_ = true;
}

// Full buffers are written by a thread of their own, so that the one that
// fills them does not wait for the file system meanwhile.
void vxStreamedReplacement::flush() {
  if (used_ == 0 || fd_ == -1 || failed_) {
    used_ = 0;
    return;
  }
  // The last buffer is usually part full; cut to size, it writes no padding.
  buffer_.resize(static_cast<size_t>(used_));
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Holds the caller back when the disk is slower, so no more than four buffers of 1 MiB wait at
    // a time.
    room_.wait(lock, [this] { return pending_.size() < kPendingBuffers; });
    pending_.push_back(std::move(buffer_));
  }
  ready_.notify_one();
  buffer_.assign(kBufferBytes, '\0');
  used_ = 0;
  if (!writer_.joinable()) writer_ = std::thread([this] { writePending(); });
}

void vxStreamedReplacement::writePending() {
  for (;;) {
    std::vector<char> piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return !pending_.empty() || writerStops_; });
      // Tested after the wait, so a stop request still lets the queue drain first.
      if (pending_.empty()) return;
      piece = std::move(pending_.front());
      pending_.pop_front();
    }
    room_.notify_one();
    // After an error the remaining buffers are taken and dropped rather than written, so that a
    // caller waiting for room is not stuck.
    for (size_t at = 0; at < piece.size() && writeErrno_ == 0;) {
      ssize_t written = write(fd_, piece.data() + at, piece.size() - at);
      if (written < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno, so it is reported as a full disk.
      if (written <= 0) writeErrno_ = written < 0 ? errno : ENOSPC;
      if (written > 0) at += static_cast<size_t>(written);
    }
  }
}

// Waits for every buffer handed over to be written.
void vxStreamedReplacement::stopWriter() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writerStops_ = true;
  }
  ready_.notify_one();
  writer_.join();
  if (writeErrno_ != 0) {
    // errno belongs to each thread, so the writer's value is set here for fail to print.
    errno = writeErrno_;
    fail("write");
  }
}
