#pragma once

#include <cstdint>
#include <functional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class HubController;
class QWidget;
class Searcher;
class WindowController;
class kovLinkedList;
class vxPeerManager;

// Owns the open search windows and keeps the search history file. Results
// reach each window's searches in the core (vxSearchResults), not here.
class SearchController : public QObject {
  Q_OBJECT

 public:
  static constexpr char kHistoryFile[] = "searchHistory.config";
  // Posted by a window that searched, with the text under kQueryKey.
  static constexpr char kSearchNotification[] = "userProformedSearch";
  static constexpr char kQueryKey[] = "query";
  // The history file keeps this many of the latest searches.
  static constexpr int kHistoryLimit = 1000;

  using PingSource = std::function<int64_t(const char* nick)>;

  // The windows search through the main controller's hubs window, download
  // through the program's peer manager and ask it for round-trip times.
  explicit SearchController(WindowController* main);
  // The same services given one by one; any of them may be null.
  SearchController(HubController* hubs, vxPeerManager* peers, PingSource pingTime);
  // Releases every window.
  ~SearchController() override;

  // Opens a window with the text at the front of the list and, unless the
  // text is empty, starts its search.
  Searcher* newSearchWindow(const QString& query);
  Searcher* blankSearchWindow();
  // The window closed: it leaves the list and is released.
  void closedSearchWindow(Searcher* window);

  // The frontmost search window, or null when none is open.
  QWidget* getWindow() const;
  // Every open window, frontmost first.
  QList<Searcher*> searchWindows() const;
  QList<QWidget*> windows() const;

  // What the windows use.
  HubController* hubController() const;
  vxPeerManager* peers() const;
  // Milliseconds, or -1 when unknown.
  int64_t pingTime(const char* nick) const;
  // The peer manager listens for client connections (or the test given).
  bool isActiveMode() const;
  void setActiveModeTest(std::function<bool()> isActive) { activeModeTest_ = std::move(isActive); }
  // The connection mode may have changed: every window's ping box follows
  // it, as at opening.
  void syncPingEnabled();
  WindowController* getMainController() const { return mainController; }

  // The history file and its lines, oldest first.
  static QString historyPath();
  static QStringList readHistory();
  // Adds the text (lossy Latin-1) as the newest line; the file is replaced
  // as a whole, so a crash keeps the old one.
  static bool appendToHistory(const QString& text);

 private:
  void listenForSearches();

  kovLinkedList* searchWindows_;
  WindowController* mainController = nullptr;
  HubController* hubs_ = nullptr;
  vxPeerManager* peers_ = nullptr;
  PingSource pingTime_;
  std::function<bool()> activeModeTest_;
  // The first window of a screenshot run shows sample results.
  bool stagesScreenshot_ = false;
};
