/*
 * Opens the program's windows, lets the scenes fill them, then writes PNG files in two passes and
 * quits. start waits for the hub scene or a time limit, grabAll saves the visible windows, and
 * grabMenus saves the menus and an enlarged rate graph. Timers link the passes, because layout and
 * painting need the event loop to run in between.
 */
#include "ScreenshotGrabber.h"

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include "DesktopScreenshotScene.h"
#include "DesktopTray.h"
#include "HubScreenshotScene.h"
#include "RateGraph.h"
#include "TranferController.h"
#include "WindowController.h"
#include "vxLog.h"

namespace {

// Once the scenes are staged: long enough for the windows to be laid out and
// painted, and for the scenes that poll on their own (the connect window's
// recent hub) to see the logged-in hub.
const int kSettleMs = 600;
// Grabs anyway when the hub scene never reports back.
const int kLatestGrabMs = 15000;

}  // namespace

ScreenshotGrabber::ScreenshotGrabber(WindowController* controller, const QString& folder)
    : QObject(controller), controller_(controller), folder_(folder) {}

void ScreenshotGrabber::start() {
  QDir().mkpath(folder_);
  controller_->showHubs();
  controller_->showConnect();
  controller_->showTransfers();
  controller_->showPrivateMessages();
  controller_->showSettings();
  controller_->blankSearchWindow();
  controller_->showAbout();
  stageDesktopScreenshotScene(controller_);
  // The hub scene holds grabSoon and may call it late, so it tests a guarded pointer before
  // touching the grabber.
  QPointer<ScreenshotGrabber> self(this);
  auto grabSoon = [self] {
    // Both the time limit and the hub scene call this; the flag lets the first one through, so the
    // windows are grabbed once.
    if (self == nullptr || self->grabbing_) return;
    self->grabbing_ = true;
    QTimer::singleShot(kSettleMs, self, &ScreenshotGrabber::grabAll);
  };
  QTimer::singleShot(kLatestGrabMs, this, grabSoon);
  HubController* hubs = controller_->getHubController();
  if (hubs == nullptr) {
    // Without a hub controller no scene would report back, so the grab is scheduled directly
    // rather than after the 15 s limit.
    grabSoon();
    return;
  }
  stageHubScreenshotScene(hubs, controller_->getMessagesController(), grabSoon);
}

// Turns characters other than ASCII letters and digits into underscores and folds runs of them
// into one. For example, "window-Private  Messages" becomes "window_Private_Messages.png": the
// hyphen is replaced too, and the two spaces leave one underscore.
QString ScreenshotGrabber::fileNameFor(const QString& name) {
  QString safe;
  for (QChar c : name) safe += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QChar('_');
  while (safe.contains("__")) safe.replace("__", "_");
  if (safe.isEmpty()) safe = "window";
  return safe + ".png";
}

void ScreenshotGrabber::save(QWidget* widget, const QString& name) {
  QString file = fileNameFor(name);
  // Compares finished file names, since different titles can reduce to the same one. A second
  // "menu-File" finds menu_File.png taken and becomes menu_File2.png.
  for (int n = 2; used_.contains(file); n++) file = fileNameFor(name + QString::number(n));
  used_.insert(file);
  QString path = folder_ + "/" + file;
  bool written = widget->grab().save(path, "PNG");
  vxLog(vxLogLevel::error, "%s %s", written ? "Screenshot" : "Could not write the screenshot",
        qPrintable(path));
}

void ScreenshotGrabber::grabAll() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Menus are top-level widgets too; they are left to grabMenus, which names them by their text.
    if (!window->isVisible() || qobject_cast<QMenu*>(window) != nullptr) continue;
    QString name = !window->objectName().isEmpty() ? window->objectName() : window->windowTitle();
    save(window, "window-" + name);
  }
  // The menus as they look over the first window.
  QList<QWidget*> windows = controller_->controllerWindows();
  if (!windows.isEmpty()) {
    windows.first()->activateWindow();
    windows.first()->raise();
  }
  // 200 ms for the activated window to come to the front and repaint.
  QTimer::singleShot(kSettleMs / 3, this, &ScreenshotGrabber::grabMenus);
}

void ScreenshotGrabber::grabMenus() {
  controller_->validateMenus();
  // Made without a parent and used for the pictures alone, hence the delete below.
  QMenuBar* bar = controller_->makeMenuBar(nullptr);
  for (QAction* entry : bar->actions()) {
    QMenu* menu = entry->menu();
    if (menu == nullptr) continue;
    // These menus have not been shown, so style and size are settled by hand before the grab.
    menu->ensurePolished();
    menu->adjustSize();
    // Drops the shortcut mark, which inside a word would leave an underscore in the file name.
    save(menu, "menu-" + QString(entry->text()).remove('&'));
  }
  delete bar;
  if (controller_->tray() != nullptr) {
    QMenu* tray = controller_->tray()->menu();
    tray->ensurePolished();
    tray->adjustSize();
    save(tray, "menu-Tray");
  }
  // The transfers window's rate graph, on its own and four times as large.
  if (TranferController* transfers = controller_->getTransfersController()) {
    RateGraph* graph = transfers->rateGraph();
    QPixmap large =
        graph->grab().scaled(graph->size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Bypasses save and its record of used names; the "part" prefix keeps it apart from the window
    // and menu files.
    QString file = folder_ + "/" + fileNameFor("part-rateGraph");
    bool written = large.save(file, "PNG");
    vxLog(vxLogLevel::error, "%s %s", written ? "Screenshot" : "Could not write the screenshot",
          qPrintable(file));
  }
  fflush(stdout);
  QApplication::quit();
}
