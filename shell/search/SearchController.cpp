/*
 * Opens, lists and closes the search windows, passes them the hubs, peers and ping times they use,
 * and records searches in the history file. A window enters searchWindows_ at its head and leaves
 * it through closedSearchWindow; those still listed are deleted with the controller. The services
 * come from the main controller when there is one, otherwise from what the second constructor was
 * given. History runs apart from the list: a posted notification reaches a callback that rewrites
 * the file.
 */
#include "SearchController.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QMainWindow>

#include "NotificationCenter.h"
#include "SceneHooks.h"
#include "Searcher.h"
#include "WinLatinStrings.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovLinkedList.h"
#include "kovValues.h"
#include "vxFolders.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxSearchQuery.h"

SearchController::SearchController(WindowController* main)
    : searchWindows_(new kovLinkedList), mainController(main) {
  listenForSearches();
  stagesScreenshot_ = sceneHooks.firstSearchWindowMade != nullptr;
}

// Leaves mainController null, which makes the accessors below answer from the values given here.
// Windows opened this way get no menus and are not staged for screenshots.
SearchController::SearchController(HubController* hubs, vxPeerManager* peers, PingSource pingTime)
    : searchWindows_(new kovLinkedList),
      hubs_(hubs),
      peers_(peers),
      pingTime_(std::move(pingTime)) {
  listenForSearches();
}

SearchController::~SearchController() {
  vxLog(vxLogLevel::debug, "deallocing Search Controller");
  // listenForSearches registered this pointer as the observer, so the registration has to end
  // before the object does.
  NotificationCenter::defaultCenter()->removeObserver(this);
  for (void* value : kovValues(searchWindows_)) delete static_cast<Searcher*>(value);
  delete searchWindows_;
}

void SearchController::listenForSearches() {
  NotificationCenter::defaultCenter()->addObserver(
      this, kSearchNotification,
      [](QObject*, const QVariantMap& info) { appendToHistory(info.value(kQueryKey).toString()); });
}

Searcher* SearchController::newSearchWindow(const QString& query) {
  vxLog(vxLogLevel::debug, "searching!!!!!");
  Searcher* window = new Searcher(this, query);
  searchWindows_->addFirst(window);
  if (mainController != nullptr) mainController->installMenus(window->getWindow());
  if (!query.isEmpty()) window->userDidSearch();
  if (stagesScreenshot_ && sceneHooks.firstSearchWindowMade != nullptr) {
    // Cleared before the hook runs, so a window opened from inside the hook would not be staged as
    // well.
    stagesScreenshot_ = false;
    sceneHooks.firstSearchWindowMade(this, window);
  }
  return window;
}

Searcher* SearchController::blankSearchWindow() { return newSearchWindow(QString()); }

// Called from the window's close event, so the window goes once that event
// is over.
void SearchController::closedSearchWindow(Searcher* window) {
  // A window that is not listed is ignored, so a repeated close does nothing. Once off the list it
  // is out of the destructor's reach too, which keeps it from being deleted twice.
  if (searchWindows_->remove(window) == nullptr) return;
  window->deleteLater();
}

QWidget* SearchController::getWindow() const {
  if (searchWindows_->length() == 0) return nullptr;
  // Place 0 holds the window opened last, because newSearchWindow adds at the head; nothing here
  // reorders the list when an older window is raised.
  return static_cast<Searcher*>(searchWindows_->get(0))->getWindow();
}

QList<Searcher*> SearchController::searchWindows() const {
  QList<Searcher*> windows;
  for (int i = 0; i < searchWindows_->length(); i++)
    windows.append(static_cast<Searcher*>(searchWindows_->get(i)));
  return windows;
}

QList<QWidget*> SearchController::windows() const {
  QList<QWidget*> shown;
  for (Searcher* window : searchWindows()) shown.append(window->getWindow());
  return shown;
}

HubController* SearchController::hubController() const {
  if (mainController != nullptr) return mainController->getHubController();
  return hubs_;
}

vxPeerManager* SearchController::peers() const {
  if (mainController != nullptr) return peerManager;
  return peers_;
}

int64_t SearchController::pingTime(const char* nick) const {
  if (mainController != nullptr) return mainController->pingTime(nick);
  // Calling an empty std::function would throw, hence the check.
  return pingTime_ ? pingTime_(nick) : -1;
}

bool SearchController::isActiveMode() const {
  // A test function, once set, decides alone and the peer manager is not asked.
  if (activeModeTest_) return activeModeTest_();
  vxPeerManager* manager = peers();
  return manager != nullptr && manager->isActive();
}

void SearchController::syncPingEnabled() {
  for (Searcher* window : searchWindows()) window->syncPingEnabled();
}

QString SearchController::historyPath() {
  // The two parts are joined as they are, so supportDir has to end with its own separator.
  return QFile::decodeName(supportDir) + QLatin1String(kHistoryFile);
}

QStringList SearchController::readHistory() {
  QStringList lines;
  QFile file(historyPath());
  if (!file.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    // The newline that ends the file yields an empty last piece, which is not a search.
    if (line.isEmpty()) continue;
    lines.append(QString::fromLatin1(line));
  }
  return lines;
}

bool SearchController::appendToHistory(const QString& text) {
  WinLatinBytes bytes = lossyWinLatinString(text);
  QByteArray newest(bytes.get());
  // One search is one line.
  newest.replace('\n', ' ').replace('\r', ' ');
  if (newest.isEmpty()) return false;
  QList<QByteArray> lines;
  QFile file(historyPath());
  if (file.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.isEmpty()) lines.append(line);
    file.close();
  }
  lines.append(newest);
  // With 1000 lines on file the new one makes 1001, and mid(1) drops the oldest. Repeated searches
  // are kept as separate lines.
  if (lines.size() > kHistoryLimit) lines = lines.mid(lines.size() - kHistoryLimit);
  QByteArray whole = lines.join('\n') + '\n';
  QByteArray path = QFile::encodeName(historyPath());
  bool saved = replaceFileAtomically(path.constData(), whole.constData(), whole.size());
  if (!saved) vxLog(vxLogLevel::error, "Could not save the search history to %s", path.constData());
  return saved;
}
