#pragma once

#include <cstdint>

// The file layer: thin wrappers over the POSIX calls with a few portable open
// flags, whole-file and line helpers, and the diagnostic lines that make a
// failed file operation visible in the log. Nothing here stops the program:
// failures are -1 descriptors, short counts and false results.

// Bits of the flag word passed to openFile.
enum kovFileFlags : int {
  kovRead = 0x01,       // reading is the default access
  kovWrite = 0x02,      // write-only
  kovReadWrite = 0x04,  // read-write
  kovAppend = 0x08,     // write-only, every write appended
  kovCreate = 0x10,     // create if missing (parent folders too), then chmod 0600
  kovTruncate = 0x20,   // truncate an existing file
  kovText = 0x40,       // no effect
  // With kovCreate: a new file gets 0666 less the user's umask (and new
  // folders above it 0777 less the umask), as any program's output would,
  // instead of 0600 (0700) (for files that are the user's
  // rather than the profile's, such as downloads).
  kovUmaskMode = 0x80,
};

// An open file. The note is a checked-allocator block naming the path, so a
// handle that is never closed shows up with its path in the leak report.
struct kovFile {
  int fd;  // -1 when opening failed; every later operation then fails quietly
  char* note;
  // Lines readLine has passed, for the log line of one it skips.
  int64_t linesRead = 0;
};

// Never null; a failed open returns a handle whose fd is -1.
kovFile* openFile(const char* path, int flags);
void closeFile(kovFile* file);

int writeText(kovFile* file, const char* text);
// Writes the text and "\n"; returns the sum of both counts.
int writeLine(kovFile* file, const char* text);
// One write call.
int writeBytes(kovFile* file, const void* data, int length);
// One read call; -1 on error.
int readBytes(void* buffer, int size, kovFile* file);

// Stores the next line (without "\n", cut at the first "\r") in *out as a new
// kovAlloc text and returns its length up to the line feed. Returns -1 and
// leaves *out untouched at the end of the file: a last line without a line
// feed is never returned. A line longer than kMostLineBytes is passed over
// with a log line naming the file and the line's number, and the next one
// is returned. Time grows with the bytes read, whatever the line lengths.
constexpr int kMostLineBytes = 64 * 1024;
int readLine(char** out, kovFile* file);

int64_t tell(kovFile* file);
// Moves to an offset from the start; the new position, or -1.
int64_t seek(kovFile* file, int64_t offset);
bool kovEOF(kovFile* file);
int64_t fileLength(kovFile* file);

// 0 when the file is missing or cannot be examined.
int64_t kovFileLength(const char* path);
// Seconds since 1970; 0 when the file cannot be examined.
int64_t statusChangeTime(const char* path);
bool kovFileExists(const char* path);
bool dirExists(const char* path);
bool deleteFile(const char* path);

// Moves by hard link, so it refuses an existing target and fails across
// volumes; `from` stays in place whenever it returns false. Note the order.
bool moveFile(const char* to, const char* from);

// Creates the folder (0700, or the mode less the umask) and any missing
// ancestors; 0 when it exists or was made, -1 when the last mkdir failed.
// The path must contain a "/".
int makeDirs(const char* path, int mode = 0700);
bool setPermissions(const char* path, int mode);

// Stores the whole file in *out as a new NUL-terminated kovAlloc block and
// returns the number of bytes read; a missing file gives an empty text and 0.
int64_t readWholeFile(char** out, const char* path);

// Replaces the file's content: the data goes to a temporary file beside it,
// which is flushed, synced and renamed over the old one, so a crash or a
// failed write leaves the previous file intact. The file ends up 0600 and
// missing folders are created. True when the new content is in place.
bool replaceFileAtomically(const char* path, const void* data, int64_t length);

// The same replacement, under the name the rest of the program uses.
bool writeWholeFile(const char* path, const void* data, int64_t length);

// Syncs the folder that holds path, so that a rename into it survives a
// crash; a failure is logged and does not undo the rename.
void syncFolderOf(const char* path);

// The temporary file that replaceFileAtomically writes for `path`: a new
// kovAlloc text (path + ".tmp").
char* replacementPathFor(const char* path);
