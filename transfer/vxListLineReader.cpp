/*
 * Reads a file line by line from a given offset, through a buffer that grows to fit the longest
 * line. next() hands out a line once its line feed has been read. The end of the file or a read
 * error closes it, and later calls return false.
 */
#include "vxListLineReader.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "vxLog.h"

// A failed open or seek is logged and leaves fd_ negative, so the first next() returns false, as
// for an empty file.
vxListLineReader::vxListLineReader(const char* path, int64_t offset)
    : path_(path), buffer_(kPiece) {
  fd_ = open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    vxLog(vxLogLevel::error, "Could not open %s: %s", path, strerror(errno));
  } else if (lseek(fd_, offset, SEEK_SET) < 0) {
    vxLog(vxLogLevel::error, "Could not seek in %s: %s", path, strerror(errno));
    closeFile();
  }
}

bool vxListLineReader::next(std::string* line) {
  for (;;) {
    const char* start = buffer_.data() + at_;
    size_t left = used_ - at_;
    const char* feed = static_cast<const char*>(memchr(start, '\n', left));
    if (feed != nullptr) {
      line->assign(start, static_cast<size_t>(feed - start));
      at_ += static_cast<size_t>(feed - start) + 1;
      // Cuts at the first carriage return, wherever it stands: "ab\rcd" becomes "ab".
      size_t carriageReturn = line->find('\r');
      if (carriageReturn != std::string::npos) line->resize(carriageReturn);
      return true;
    }
    if (fd_ < 0) return false;
    memmove(buffer_.data(), start, left);
    used_ = left;
    at_ = 0;
    // A full buffer would make read() ask for 0 bytes, and its answer of 0 would pass for the end
    // of the file.
    if (used_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    ssize_t count = read(fd_, buffer_.data() + used_, buffer_.size() - used_);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0)
      vxLog(vxLogLevel::error, "Could not read %s: %s", path_.c_str(), strerror(errno));
    if (count <= 0) {
      closeFile();
      return false;
    }
    used_ += static_cast<size_t>(count);
  }
}

void vxListLineReader::closeFile() {
  if (fd_ >= 0 && close(fd_) != 0)
    vxLog(vxLogLevel::error, "Could not close %s: %s", path_.c_str(), strerror(errno));
  fd_ = -1;
}
