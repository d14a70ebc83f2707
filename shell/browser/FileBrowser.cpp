/*
 * Keeps the windows of received file lists, from the first progress report to the close. Reports
 * for a nick create or update one small opening window; openFileBrowser replaces it with a full
 * browser and hands over a problem note left just before. A browser's closed signal takes it out
 * of the list and has it deleted later. Nicks are the keys, so the calls for one list must carry
 * the same nick bytes.
 */
#include "FileBrowser.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "FileBrowserWindow.h"
#include "MenuResponder.h"
#include "SceneHooks.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "WinLatinStrings.h"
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
  // Deleting a browser does not emit closed, so the list stays unchanged during the loop. The
  // toolbar goes with the browser's window and has to be saved first.
  for (FileBrowserWindow* browser : browsers_) {
    saveToolbar(browser->toolbar());
    delete browser;
  }
  browsers_.clear();
  qDeleteAll(opening_);
  opening_.clear();
}

namespace {
QString keyOf(const char* nick) { return QString::fromLatin1(nick); }
}  // namespace

QWidget* FileBrowser::openingWindow(const char* nick) const {
  return opening_.value(keyOf(nick), nullptr);
}

QWidget* FileBrowser::openingWindowFor(const char* nick) {
  QString key = keyOf(nick);
  if (QWidget* window = opening_.value(key, nullptr)) return window;
  QWidget* window = new QWidget;
  window->setObjectName("winListOpening");
  window->setWindowTitle(stringWithWindows1252(nick) + "'s Files");
  // Closing by the user only hides the window, so the pointer in opening_ stays valid. Later
  // reports change its label but do not show it again.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  QVBoxLayout* layout = new QVBoxLayout(window);
  QLabel* label = new QLabel("Opening list\u2026");
  label->setObjectName("lblListOpening");
  label->setWordWrap(true);
  QProgressBar* bar = new QProgressBar;
  bar->setObjectName("barListOpening");
  // How many entries the list holds is known only at its end.
  bar->setRange(0, 0);
  layout->addWidget(label);
  layout->addWidget(bar);
  window->resize(360, 90);
  opening_.insert(key, window);
  window->show();
  return window;
}

void FileBrowser::closeOpeningWindow(const QString& key) {
  if (QWidget* window = opening_.take(key)) window->deleteLater();
}

void FileBrowser::fileListProgress(const char* nick, int64_t entries) {
  QWidget* window = openingWindowFor(nick);
  window->findChild<QLabel*>("lblListOpening")
      ->setText(QString("Opening list\u2026 %1 entries").arg(entries));
}

void FileBrowser::fileListProblem(const char* nick, const char* problem) {
  QString text = stringWithWinLatinString(problem);
  QString key = keyOf(nick);
  // The tree of what could be read follows at once, if it comes at all.
  problems_.insert(key, text);
  // The timer runs once control is back in the event loop. A browser opened before that takes the
  // note; a later list from the same nick does not inherit it.
  QTimer::singleShot(0, this, [this, key] { problems_.remove(key); });
  QWidget* window = openingWindowFor(nick);
  window->findChild<QLabel*>("lblListOpening")->setText(text);
  window->findChild<QProgressBar*>("barListOpening")->hide();
}

void FileBrowser::openFileBrowser(kovTree* root, const char* nick) {
  kovAssert(root != NULL && nick != NULL);
  vxPeerManager* peers = peers_ != nullptr ? peers_ : peerManager;
  FileBrowserWindow* browser = new FileBrowserWindow(root, nick, peers);
  browsers_.append(browser);
  QString key = keyOf(nick);
  closeOpeningWindow(key);
  if (problems_.contains(key)) browser->showNote(problems_.take(key));
  if (controller_ != nullptr) controller_->installMenus(browser->getWindow());
  setMenuResponder(browser->getWindow(), browser);
  connect(browser, &FileBrowserWindow::closed, this,
          [this](FileBrowserWindow* closed) { browserClosed(closed); });
}

// The close event is still being delivered to the window.
void FileBrowser::browserClosed(FileBrowserWindow* browser) {
  browsers_.removeOne(browser);
  // The signal comes from the browser's own event filter, which goes on running after this slot,
  // so the object must outlive the call.
  browser->deleteLater();
}

QList<QWidget*> FileBrowser::getWindows() const {
  QList<QWidget*> windows;
  for (FileBrowserWindow* browser : browsers_) windows.append(browser->getWindow());
  return windows;
}
