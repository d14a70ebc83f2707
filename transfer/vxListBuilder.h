#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "vxByteRun.h"
#include "vxFileLister.h"
#include "vxShareRoot.h"
#include "vxTigerTree.h"
#include "vxWalkedFolder.h"

class vxFolderSource;
class vxIndexFeed;
class vxPlainListWriter;
class vxSavedHashes;
class vxShareHashes;
class vxShareState;
class vxXmlListWriter;

// Lists the folders of a build in order, as its source delivers them: the
// plain list text, the XML list and the share index's feed. A walked
// folder is in the plain list when folder.plain, in the XML list when
// folder.inXml; neither holds anything below a folder it leaves out. Names
// left out, and folders that cannot be opened or read, get a log line.
class vxListBuilder {
 public:
  // plain, xml and record may be null: nothing is written there. Without
  // plain list and XML list it takes nothing from the checked allocator.
  vxListBuilder(vxFolderSource* source, vxPlainListWriter* plain, vxIndexFeed* feed,
                vxXmlListWriter* xml, vxShareState* record)
      : source(source), plain(plain), feed(feed), xml(xml), record(record) {}
  // Lists what an earlier build recorded, with the hashes it found, on a
  // worker thread: no log lines, no progress, no look-ups in the share's
  // hashes.
  void replay(vxSavedHashes* hashes) {
    savedHashes = hashes;
    quiet = true;
  }
  // Lists on a worker thread: hashes are looked up in shareHashes (may be
  // null) with copyHashForBuild, the unhashed files go to the feed, the
  // progress goes to relay, and the walk stops once *cancel is set.
  void onWorker(vxShareHashes* shareHashes, const std::atomic<bool>* cancel, vxListProgress relay) {
    workerHashes = shareHashes;
    onWorkerThread = true;
    cancelled = cancel;
    progress = std::move(relay);
  }
  // Where a build on the loop's thread reports its progress.
  void reportTo(vxListProgress report) { progress = std::move(report); }

  // Lists the shares, in order, and tells the progress the end. Returns the
  // total size of every file the plain list names.
  int64_t listShares(const std::vector<vxShareRoot>& roots);
  int64_t listedFiles() const { return filesListed; }

 private:
  int64_t listRoot(const char* folder);
  void setPath(vxByteRun* path, const std::string& to);
  int64_t walk(vxWalkedFolder& folder, int depth);
  int64_t listFolder(const vxWalkedFolder& folder, const vxFolderListing::Item& item,
                     vxWalkedFolder* child, int depth);
  int64_t listFiles(const vxWalkedFolder& folder, int depth);
  const vxTigerTree::Hash* contentHashOf(const char* diskName, const vxFolderListing::Item& item);
  void listFileInXml(const char* diskName, int64_t size, const vxTigerTree::Hash* hash,
                     bool onlyThere);
  void leaveOut(const char* why, const char* diskName);
  void reportProgress();
  bool stopping();

  vxFolderSource* source;
  vxPlainListWriter* plain;
  vxIndexFeed* feed;
  vxXmlListWriter* xml;
  vxShareState* record;
  vxSavedHashes* savedHashes = nullptr;
  bool quiet = false;
  vxShareHashes* workerHashes = nullptr;
  bool onWorkerThread = false;
  vxTigerTree::Hash workerHash{};
  const std::atomic<bool>* cancelled = nullptr;
  vxListProgress progress;
  vxByteRun virtualPath;
  vxByteRun listPath;   // the XML list's path of the folder walked, UTF-8
  vxByteRun localPath;  // the same folder on disk
  int64_t filesListed = 0;
};
