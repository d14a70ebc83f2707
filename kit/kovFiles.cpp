#include "kovFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxLog.h"

namespace {

const char kNotePrefix[] = "We have a file descriptor hanging around for ";
const int kLineBlock = 64;
const int kLineSkipBlock = 64 * 1024;
const int64_t kLargeFile = 1048576;
const int64_t kLargestWholeFile = 1LL << 30;

// Everything before the last "/", as a new text; null when there is no "/".
char* folderPartOf(const char* path) {
  if (strchr(path, '/') == nullptr) return nullptr;
  return copyBeforeLastChar(path, '/');
}

// Creates the folders above the file; a path without "/" lives in the
// current folder and needs none.
void makeParentDirs(const char* path, int mode) {
  kovOwned<char> folder(folderPartOf(path));
  if (folder.get() == nullptr) return;
  if (folder.get()[0] != 0) makeDirs(folder, mode);
}

int openFlagsFor(int flags) {
  int result = O_RDONLY;
  if (flags & kovWrite) result = O_WRONLY;
  if (flags & kovReadWrite) result = O_RDWR;
  if (flags & kovAppend) result = O_WRONLY | O_APPEND;
  if (flags & kovCreate) result |= O_CREAT;
  if (flags & kovTruncate) result |= O_TRUNC;
  return result | O_CLOEXEC;
}

void reportOpenFailure(const char* path, int error) {
  vxLog(vxLogLevel::error, "Error opening file, expect to die on the next file op!");
  vxLog(vxLogLevel::error, "Path  - %s", path);
  vxLog(vxLogLevel::error, "Error - %s", strerror(error));
}

kovFile* makeHandle(int fd, const char* path) {
  kovFile* file = new kovFile;
  file->fd = fd;
  file->note = concat(kNotePrefix, path);
  return file;
}

bool writeAll(int fd, const char* data, int64_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, static_cast<size_t>(length));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

bool writeReplacement(const char* temporary, const void* data, int64_t length) {
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    reportOpenFailure(temporary, errno);
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0;
  ok = ok && writeAll(fd, static_cast<const char*>(data), length);
  ok = ok && fsync(fd) == 0;
  if (!ok) vxLog(vxLogLevel::error, "Could not write %s: %s", temporary, strerror(errno));
  if (close(fd) != 0) {
    vxLog(vxLogLevel::error, "Could not close %s: %s", temporary, strerror(errno));
    ok = false;
  }
  return ok;
}

int64_t emptyText(char** out) {
  *out = static_cast<char*>(kovAlloc(1));
  (*out)[0] = 0;
  return 0;
}

}  // namespace

void syncFolderOf(const char* path) {
  kovOwned<char> folder(folderPartOf(path));
  const char* name = folder.get() == nullptr ? "." : (folder.get()[0] == 0 ? "/" : folder.get());
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    vxLog(vxLogLevel::error, "Could not open folder %s to sync it: %s", name, strerror(errno));
  } else {
    if (fsync(fd) != 0)
      vxLog(vxLogLevel::error, "Could not sync folder %s: %s", name, strerror(errno));
    if (close(fd) != 0)
      vxLog(vxLogLevel::error, "Could not close folder %s: %s", name, strerror(errno));
  }
}

kovFile* openFile(const char* path, int flags) {
  kovAssert(path);
  bool userFile = (flags & kovUmaskMode) != 0;
  if (flags & kovCreate) makeParentDirs(path, userFile ? 0777 : 0700);
  errno = 0;
  int fd = open(path, openFlagsFor(flags), userFile ? 0666 : 0600);
  if (fd < 0) reportOpenFailure(path, errno);
  if ((flags & kovCreate) && !userFile && fd >= 0 && fchmod(fd, 0600) != 0)
    vxLog(vxLogLevel::error, "Could not set the permissions of %s: %s", path, strerror(errno));
  return makeHandle(fd, path);
}

void closeFile(kovFile* file) {
  kovAssert(file);
  if (file->fd >= 0 && close(file->fd) != 0)
    vxLog(vxLogLevel::error, "error = %s", strerror(errno));
  kovFree(file->note);
  delete file;
}

int writeText(kovFile* file, const char* text) {
  return writeBytes(file, text, static_cast<int>(strlen(text)));
}

int writeLine(kovFile* file, const char* text) {
  errno = 0;
  int textCount = writeText(file, text);
  int breakCount = writeBytes(file, "\n", 1);
  if (errno != 0) vxLog(vxLogLevel::error, "error = %s", strerror(errno));
  return textCount + breakCount;
}

int writeBytes(kovFile* file, const void* data, int length) {
  if (file->fd < 0) return -1;
  return static_cast<int>(write(file->fd, data, static_cast<size_t>(length)));
}

int readBytes(void* buffer, int size, kovFile* file) {
  if (file->fd < 0) return -1;
  errno = 0;
  ssize_t count = read(file->fd, buffer, static_cast<size_t>(size));
  if (errno != 0) vxLog(vxLogLevel::error, "error = %s", strerror(errno));
  return static_cast<int>(count);
}

namespace {

// Reads on from the handle's position to just past the next line feed,
// discarding everything; false at the end of the file.
bool skipPastLineFeed(kovFile* file) {
  int64_t at = tell(file);
  kovOwned<char> block(static_cast<char*>(kovAlloc(kLineSkipBlock)));
  for (;;) {
    int count = readBytes(block.get(), kLineSkipBlock, file);
    if (count <= 0 || at < 0) return false;
    const char* lineFeed = static_cast<const char*>(memchr(block.get(), '\n', count));
    if (lineFeed != nullptr) return seek(file, at + (lineFeed - block.get()) + 1) >= 0;
    at += count;
  }
}

enum class LineRead { line, tooLong, end };

// The next line from `start` in a new block (*line) with its length up to the
// line feed, the handle left just past it. A line longer than kMostLineBytes
// gives tooLong with the handle somewhere inside it. The block doubles as it
// fills, so that a long line costs time in proportion to its length.
LineRead readLineAt(kovFile* file, int64_t start, char** line, int* length) {
  int capacity = kLineBlock;
  char* text = static_cast<char*>(kovAlloc(capacity));
  int held = 0;
  for (;;) {
    if (held >= capacity - 1) {
      text = static_cast<char*>(kovRealloc(text, capacity, capacity * 2));
      capacity *= 2;
    }
    int count = readBytes(text + held, capacity - 1 - held, file);
    if (count <= 0) break;
    char* lineFeed = static_cast<char*>(memchr(text + held, '\n', count));
    held += count;
    if (lineFeed != nullptr && lineFeed - text <= kMostLineBytes) {
      *length = static_cast<int>(lineFeed - text);
      *lineFeed = 0;
      seek(file, start + *length + 1);
      *line = text;
      return LineRead::line;
    }
    if (lineFeed != nullptr || held > kMostLineBytes) {
      kovFree(text);
      seek(file, start + kMostLineBytes);
      return LineRead::tooLong;
    }
  }
  kovFree(text);
  return LineRead::end;
}

}  // namespace

int readLine(char** out, kovFile* file) {
  for (;;) {
    int64_t start = tell(file);
    if (start < 0) return -1;
    char* line = nullptr;
    int length = 0;
    LineRead result = readLineAt(file, start, &line, &length);
    if (result == LineRead::end) return -1;
    ++file->linesRead;
    if (result == LineRead::line) {
      char* carriageReturn = static_cast<char*>(memchr(line, '\r', length));
      if (carriageReturn != nullptr) *carriageReturn = 0;
      *out = line;
      return length;
    }
    // A line without a line feed is never returned, however long.
    if (!skipPastLineFeed(file)) return -1;
    vxLog(vxLogLevel::warning, "Skipped line %lld of %s: it is longer than %d bytes",
          static_cast<long long>(file->linesRead), file->note + strlen(kNotePrefix),
          kMostLineBytes);
  }
}

int64_t tell(kovFile* file) {
  if (file->fd < 0) return -1;
  return lseek(file->fd, 0, SEEK_CUR);
}

int64_t seek(kovFile* file, int64_t offset) {
  if (file->fd < 0) return -1;
  return lseek(file->fd, offset, SEEK_SET);
}

bool kovEOF(kovFile* file) {
  if (file->fd < 0) return true;
  return tell(file) == fileLength(file);
}

int64_t fileLength(kovFile* file) {
  struct stat status;
  if (file->fd < 0 || fstat(file->fd, &status) != 0) return 0;
  return status.st_size;
}

int64_t kovFileLength(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return 0;
  return status.st_size;
}

int64_t statusChangeTime(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return 0;
  return status.st_ctime;
}

bool kovFileExists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

bool dirExists(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return false;
  if (closedir(folder) != 0) vxLog(vxLogLevel::error, "error = %s", strerror(errno));
  return true;
}

bool deleteFile(const char* path) { return unlink(path) == 0; }

namespace {

// Copies a file into a new one that must not exist yet, with the
// source's permissions (a moved download stays as readable as it was); on
// any failure the partial copy is removed.
bool copyToNewFile(const char* to, const char* from) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat source;
  if (fstat(in, &source) != 0) {
    close(in);
    return false;
  }
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  static char buffer[256 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0)
        ok = false;
      else
        done += put;
    }
    if (!ok) break;
  }
  if (ok && fchmod(out, source.st_mode & 07777) != 0) ok = false;
  if (ok && fsync(out) != 0) ok = false;
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) unlink(to);
  return ok;
}

}  // namespace

bool moveFile(const char* to, const char* from) {
  makeParentDirs(to, 0700);
  if (link(from, to) != 0) {
    // A hard link cannot cross file systems: copy into a new file instead,
    // still refusing an existing target.
    if (errno != EXDEV) {
      vxLog(vxLogLevel::error, "Could not move %s to %s: %s", from, to, strerror(errno));
      return false;
    }
    if (!copyToNewFile(to, from)) {
      vxLog(vxLogLevel::error, "Could not copy %s to %s: %s", from, to, strerror(errno));
      return false;
    }
  }
  if (unlink(from) != 0) {
    vxLog(vxLogLevel::error, "Could not remove %s after linking it: %s", from, strerror(errno));
    return false;
  }
  return true;
}

int makeDirs(const char* path, int mode) {
  kovAssert(charCount(path, '/') > 0);
  if (charCount(path, '/') > 1) {
    makeDirs(kovOwned<char>(folderPartOf(path)), mode);
  }
  if (dirExists(path)) return 0;
  return mkdir(path, static_cast<mode_t>(mode));
}

bool setPermissions(const char* path, int mode) {
  if (chmod(path, static_cast<mode_t>(mode)) == 0) return true;
  vxLog(vxLogLevel::error, "Could not set the permissions of %s: %s", path, strerror(errno));
  return false;
}

int64_t readWholeFile(char** out, const char* path) {
  if (!kovFileExists(path)) return emptyText(out);
  int64_t size = kovFileLength(path);
  // Allocator blocks are sized by int; a larger file would wrap the size.
  if (size >= kLargestWholeFile) {
    vxLog(vxLogLevel::warning, "readWholeFile: %s is too large to read into memory", path);
    return emptyText(out);
  }
  if (size > kLargeFile)
    vxLog(vxLogLevel::warning,
          "Warning, reading a file larger than 1MB into memory...might slow down");
  if (size < 0) {
    vxLog(vxLogLevel::warning, "Waring, file size was less than zero?!?!?!?");
    size = 0;
  }
  char* data = static_cast<char*>(kovAlloc(static_cast<int>(size + 1)));
  kovFile* file = openFile(path, kovRead);
  int64_t held = 0;
  while (held < size) {
    int count = readBytes(data + held, static_cast<int>(size - held), file);
    if (count <= 0) break;
    held += count;
  }
  data[held] = 0;
  closeFile(file);
  *out = data;
  return held;
}

char* replacementPathFor(const char* path) { return concat(path, ".tmp"); }

bool replaceFileAtomically(const char* path, const void* data, int64_t length) {
  kovAssert(path);
  makeParentDirs(path, 0700);
  kovOwned<char> temporary(replacementPathFor(path));
  bool ok = writeReplacement(temporary, data, length);
  if (ok && rename(temporary, path) != 0) {
    vxLog(vxLogLevel::error, "Could not replace %s: %s", path, strerror(errno));
    ok = false;
  }
  if (ok) {
    syncFolderOf(path);
  } else if (unlink(temporary) != 0 && errno != ENOENT && errno != EISDIR) {
    vxLog(vxLogLevel::error, "Could not remove %s: %s", temporary.get(), strerror(errno));
  }
  return ok;
}

bool writeWholeFile(const char* path, const void* data, int64_t length) {
  return replaceFileAtomically(path, data, length);
}
