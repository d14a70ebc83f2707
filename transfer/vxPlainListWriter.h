#pragma once

#include <cstdint>
#include <string>

#include "vxByteRun.h"

// The text of the plain own list: a line per share, folder and file, CR LF
// ended, one tab per level below the share ("name" for a folder,
// "name|size" for a file), and its file, HE3-compressed. Names are Latin-1
// bytes given with their length. The text takes nothing from the checked
// allocator, so that a build on a worker thread can write it.
class vxPlainListWriter {
 public:
  void addShare(const char* name, int length) {
    text_.append(name, length);
    text_.append("\r\n", 2);
  }
  // depth is 1 for the share's entries.
  void addFolder(const char* name, int length, int depth) {
    text_.appendByte('\t', depth);
    text_.append(name, length);
    text_.append("\r\n", 2);
  }
  void addFile(const char* name, int length, int64_t size, int depth) {
    text_.appendByte('\t', depth);
    text_.append(name, length);
    text_.append("|", 1);
    text_.appendDecimal(size);
    text_.append("\r\n", 2);
  }

  // The text so far (not NUL-terminated).
  const char* data() const { return text_.data ? text_.data : ""; }
  int64_t length() const { return text_.used; }

  // Compresses the text and puts it in place of whatever path held
  // (atomically), on the loop's thread: false when it could not.
  bool replaceFile(const char* path) const;
  // The same with mode 0600 and nothing from the checked allocator, for a
  // worker thread: null once written, or why it was not.
  const char* replaceFileFromWorker(const std::string& path) const;

 private:
  vxByteRun text_;
};
