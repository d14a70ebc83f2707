#pragma once

#include <cstdint>

#include "kovOwned.h"

// How eagerly a queued file is asked for: a peer is asked for its
// highest-priority file first, and never for a paused one.
enum vxPriority : int {
  kPriorityPaused = 0,
  kPriorityLowest = 1,
  kPriorityLow = 2,
  kPriorityNormal = 3,
  kPriorityHigh = 4,
  kPriorityHighest = 5,
};
constexpr int kPriorityCount = 6;

// "paused", "lowest", "low", "normal", "high", "highest"; null out of range.
const char* priorityName(int priority);
// The priority of that name (any case), or -1.
int priorityNamed(const char* name);

// The request record of every transfer: what to fetch from whom and where to
// put it (downloads), or which local file is being sent (uploads). A plain
// record that owns its four texts.
class vxQueuedFile {
 public:
  // flags value of a file list request.
  static constexpr int kFileList = 16;

  // A file request. Without a local path the file goes to the download
  // folder (setting vxDownloadDirectory, default downloadsDir) under the last
  // backslash-separated component of the remote path, made safe with
  // localNameComponent.
  vxQueuedFile(const char* nick, const char* remotePath, int64_t size, int reserved,
               const char* localPath);
  // A file list request for the nick: remote path plainListName(), local
  // path cachedListPath(nick, ".vxlst").
  explicit vxQueuedFile(const char* nick);
  ~vxQueuedFile();
  vxQueuedFile(const vxQueuedFile&) = delete;
  vxQueuedFile& operator=(const vxQueuedFile&) = delete;

  // Reads the form toString writes: "flags|reserved|size|local|remote|user|",
  // optionally followed by "TTH:<hash>|", "HELD|" and named fields
  // "name=value|" (only "priority=NAME" is known; other names are skipped).
  // Older queue files have none. Null when the text has another shape.
  static vxQueuedFile* parse(const char* from);

  // The optional field that carries the content hash in the queue file.
  static constexpr char kHashField[] = "TTH:";
  // The optional field of a held file.
  static constexpr char kHeldField[] = "HELD";

  int getFlags() const { return flags; }
  bool isFileList() const { return flags == kFileList; }
  int getReserved() const { return reserved; }
  int64_t getSize() const { return size; }
  const char* getNick() const { return user.get(); }
  const char* getLocalPath() const { return localPath.get(); }
  // Stores a copy.
  void setLocalPath(const char* path);
  const char* getRemotePath() const { return remotePath.get(); }
  // The content hash (39 base32 characters) when one is known, else null.
  const char* getHash() const { return hash.get(); }
  // Stores a copy; null forgets it.
  void setHash(const char* tth);
  int getPriority() const { return priority; }
  // Out-of-range values are clamped into paused..highest.
  void setPriority(int newPriority);
  // Why the last attempt failed ("" when none did), shown on the file's
  // row. Not kept in the queue file.
  const char* getProblem() const { return problem.get() != nullptr ? problem.get() : ""; }
  // Stores a copy; null forgets it.
  void setProblem(const char* text);
  // A held file stays queued but is not taken for download: its peer said
  // it does not have it. Queueing the file again replaces it with one that
  // is not held. Kept in the queue file.
  bool isHeld() const { return held; }
  void setHeld(bool value) { held = value; }
  // The serialised form, kept by the record until the next call. The
  // optional fields are written only when they differ from the defaults,
  // so such a file reads the same as before they existed.
  const char* toString();

 private:
  vxQueuedFile() = default;

  int flags = 0;
  int reserved = 0;
  int64_t size = 0;
  int priority = kPriorityNormal;
  bool held = false;
  kovOwned<char> localPath;
  kovOwned<char> remotePath;
  kovOwned<char> user;
  kovOwned<char> hash;
  kovOwned<char> problem;
  kovOwned<char> textCache;
};

// Text that a peer or hub supplies (a nick, the last part of a remote path, a
// folder or file name of a received list) used as exactly one file-name
// component of a local path: every "/" becomes "_", and an empty text, "."
// or ".." becomes "_", and Latin-1 characters become UTF-8, the file
// system's encoding. A new text.
char* localNameComponent(const char* text);
// The same for a name already in UTF-8 (from an XML list).
char* localNameFromUtf8(const char* utf8);

// The folder text with a "/" at its end (added when missing), so that a name
// joined to it lands inside the folder rather than beside it. A new text.
char* folderWithSlash(const char* folder);

// Where a file of that remote path goes in the local folder: the folder, a
// "/", and the last backslash-separated component of the remote path made
// safe with localNameComponent. A new text.
char* localPathIn(const char* folder, const char* remotePath);
// The local folder that a remote folder of that name becomes inside the
// local folder (made safe the same way), ending in "/". A new text.
char* localFolderIn(const char* folder, const char* remoteName);

// The download folder: the setting vxDownloadDirectory (default
// downloadsDir), ending in "/". A new text.
char* downloadFolderPath();

// The name under which the compressed plain list is served and asked for:
// the setting NetListName, "MyList.VxLst" while it is unset, empty or holds
// a "$" or "|" (which the request could not carry). Valid
// until the setting changes.
const char* plainListName();

// listsDir + localNameComponent(nick) + extension (".vxlst", ".ucl"). A new
// text.
char* cachedListPath(const char* nick, const char* extension);

// Whether listsDir holds a received list of the nick (nick + ".vxlst").
bool hasCachedFileList(const char* nick);
