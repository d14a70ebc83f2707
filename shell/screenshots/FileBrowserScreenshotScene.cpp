/*
 * Writes a sample list to disk, parses it with parseFileList and opens the resulting tree in a
 * file browser window. Going through a real file means the picture shows what the parser makes of
 * a list, not a tree built by hand. The work is put off to the event loop, and a failure to
 * produce the tree ends it with a warning in the log.
 */
#include "FileBrowserScreenshotScene.h"

#include <cstdio>
#include <cstring>

#include <QItemSelectionModel>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include "FileBrowser.h"
#include "FileBrowserWindow.h"
#include "TreeDataSource.h"
#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxFolders.h"
#include "vxLog.h"
#include "vxReceivedFileList.h"

namespace {

// Names both the list file and the user the browser is opened for.
const char kNick[] = "maya";

// A list as a peer would send it: folders by tabs, "name|size" files.
const char kSampleList[] =
    "Music\r\n"
    "\tLive at the Harbour\r\n"
    "\t\t01 Opening.mp3|8123904\r\n"
    "\t\t02 Tides.mp3|10485760\r\n"
    "\t\t03 Lanterns.mp3|7340032\r\n"
    "\t\tcover.jpg|245760\r\n"
    "\tStudio Sessions\r\n"
    "\t\ttake 1.wav|52428800\r\n"
    "\tplaylist.txt|2048\r\n"
    "Documents\r\n"
    "\tmanual.html|40960\r\n"
    "\treadme.txt|1024\r\n"
    "Software\r\n"
    "\ttools.zip|15728640\r\n"
    "\tdisk image.iso|734003200\r\n";

// Writes the list as maya.ucl in the lists folder, replacing an earlier one, and parses it back.
// Null comes back when listsDir is unset, the folder cannot be made, the write fails or the parser
// yields nothing.
kovTree* sampleTree() {
  if (listsDir == nullptr || makeDirs(listsDir) != 0) return nullptr;
  char* path = concat(listsDir, kNick, ".ucl");
  kovTree* root = nullptr;
  if (replaceFileAtomically(path, kSampleList, static_cast<int64_t>(strlen(kSampleList))))
    root = parseFileList(path);
  kovFree(path);
  return root;
}

// Walks down two levels by name, so the names must match folders in kSampleList; if either is
// absent, the window keeps its initial view.
void pickSampleRow(FileBrowserWindow* window) {
  TreeDataSource* source = window->dataSource();
  kovTree* live = source->getTree()->findChild("Music");
  if (live != nullptr) live = live->findChild("Live at the Harbour");
  if (live == nullptr) return;
  // Moves the source to the folder first; the index used for the selection is asked for after
  // that.
  source->setNode(live);
  QTreeView* outline = window->outlineView();
  QModelIndex folder = source->indexFor(live);
  // Row 1 is the second entry, so the folder needs at least two; a shorter one leaves nothing
  // selected.
  if (source->rowCount(folder) > 1)
    outline->selectionModel()->setCurrentIndex(
        source->index(1, 0, folder),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace

void stageFileBrowserScreenshotScene(FileBrowser* browser) {
  // Guards the delayed call: the pointer reads as null if the browser is destroyed before the
  // event loop runs it.
  QPointer<FileBrowser> guarded(browser);
  // After the launch, once the main window is up.
  QTimer::singleShot(0, browser, [guarded] {
    if (guarded.isNull()) return;
    kovTree* root = sampleTree();
    if (root == nullptr) {
      vxLog(vxLogLevel::warning, "No sample list for the file browser screenshot");
      return;
    }
    guarded->openFileBrowser(root, kNick);
    // Takes the newest window to be the last in the list, so it must be read straight after
    // openFileBrowser.
    FileBrowserWindow* window = guarded->browsers().last();
    window->getWindow()->resize(720, 460);
    pickSampleRow(window);
  });
}
