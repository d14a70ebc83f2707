#pragma once

#include <cstdint>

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

  // Reads the form toString writes: "flags|reserved|size|local|remote|user|".
  // Null when the text has another shape.
  static vxQueuedFile* parse(const char* from);

  int getFlags() const { return flags; }
  bool isFileList() const { return flags == kFileList; }
  int getReserved() const { return reserved; }
  int64_t getSize() const { return size; }
  const char* getNick() const { return user; }
  const char* getLocalPath() const { return localPath; }
  // Stores a copy.
  void setLocalPath(const char* path);
  const char* getRemotePath() const { return remotePath; }
  // The content hash (39 base32 characters) when one is known, else null.
  // Not yet kept in the queue file.
  const char* getHash() const { return hash; }
  // Stores a copy; null forgets it.
  void setHash(const char* tth);
  // The serialised form, kept by the record until the next call.
  const char* toString();

 private:
  vxQueuedFile() = default;

  int flags = 0;
  int reserved = 0;
  int64_t size = 0;
  char* localPath = nullptr;
  char* remotePath = nullptr;
  char* user = nullptr;
  char* hash = nullptr;
  char* textCache = nullptr;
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
