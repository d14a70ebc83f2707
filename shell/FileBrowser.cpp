#include "FileBrowser.h"

#include <QMainWindow>

#include "FileBrowserWindow.h"
#include "MACGlobals.h"
#include "MACToolbar.h"
#include "MenuResponder.h"
#include "SceneHooks.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "vxPeerManager.h"

FileBrowser::FileBrowser(WindowController* controller, vxPeerManager* peers)
    : controller_(controller), peers_(peers) {
  if (sceneHooks.fileBrowserMade != nullptr) sceneHooks.fileBrowserMade(this);
}

// At quit the windows are not closed one by one, so the peer manager hears
// nothing; the toolbar layout is kept as a close would keep it.
FileBrowser::~FileBrowser() {
  for (FileBrowserWindow* browser : browsers_) {
    saveToolbar(browser->toolbar());
    delete browser;
  }
  browsers_.clear();
}

void FileBrowser::openFileBrowser(kovTree* root, const char* nick) {
  kovAssert(root != NULL && nick != NULL);
  vxPeerManager* peers = peers_ != nullptr ? peers_ : peerManager;
  FileBrowserWindow* browser = new FileBrowserWindow(root, nick, peers);
  browsers_.append(browser);
  if (controller_ != nullptr) controller_->installMenus(browser->getWindow());
  setMenuResponder(browser->getWindow(), browser);
  connect(browser, &FileBrowserWindow::closed, this,
          [this](FileBrowserWindow* closed) { browserClosed(closed); });
}

// The close event is still being delivered to the window.
void FileBrowser::browserClosed(FileBrowserWindow* browser) {
  browsers_.removeOne(browser);
  browser->deleteLater();
}

QList<QWidget*> FileBrowser::getWindows() const {
  QList<QWidget*> windows;
  for (FileBrowserWindow* browser : browsers_) windows.append(browser->getWindow());
  return windows;
}
