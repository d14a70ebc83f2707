#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

#include "vxSearchResults.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QKeyEvent;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTimer;
class QWidget;
class SearchController;
class SearchResultSource;
class SizeField;
class kovDatum;
class vxPeerManager;
class vxSearchQuery;

// One search window: a search text with its kind, size and hub options, the
// results of each search in a tab of its own (the newest selected, at most
// kMaxTabs), and the downloads, browsing and removal of the shown tab's
// results. Each tab's search merges its results in the core
// (vxSearchResults), and the tab shows what it is told of.
class Searcher : public QObject {
  Q_OBJECT

 public:
  static constexpr char kWindowPrefix[] = "winSearch";
  static constexpr char kColumnsPrefix[] = "tbvResults";
  static constexpr char kAllHubs[] = "All Hubs";
  // Searches kept as tabs; a further one closes the oldest.
  static constexpr int kMaxTabs = 20;
  // A tab's label is its search text, elided to this width.
  static constexpr int kTabLabelWidth = 160;
  // The label of the tab before the first search.
  static constexpr char kBlankTabTitle[] = "Results";
  static constexpr int kPingIntervalMs = 4000;
  // Ping updates after a search; the last one ends the timer.
  static constexpr int kPingUpdates = 12;
  static constexpr int kSearchAnimationMs = 22000;
  static constexpr char kBrowseTitle[] = "Browse";
  static constexpr char kDownloadTitle[] = "Download";
  static constexpr char kDownloadToTitle[] = "Download To\u2026";
  static constexpr char kRemoveTitle[] = "Remove";
  // Shown in the status line for a hash search whose text is no hash.
  static constexpr char kNotAHashMessage[] =
      "Not a content hash: a TTH search takes 39 letters A-Z and digits 2-7";

  // Result row columns.
  enum Column {
    nameColumn = 0,
    sizeColumn = 1,
    slotsColumn = 2,
    nickColumn = 3,
    kindColumn = 4,
    folderColumn = 5,
    pingColumn = 6,
    hubColumn = 7,
    columnCount = 8,
  };
  // A result row's further column, not shown: the content hash the result
  // names, "" for none.
  static constexpr int hashColumn = 8;
  static constexpr int rowColumnCount = 9;

  // initWithWindowController:andQuery: — the window with the text in its
  // search box, brought to the front. The controller is not owned.
  Searcher(SearchController* controller, const QString& query);
  // Releases the last query, the results and the window.
  ~Searcher() override;

  QMainWindow* getWindow() const { return winSearch; }

  void setQuery(const QString& text);
  // The search button's action (also Return in the search box, while the
  // button is enabled).
  void userDidSearch();
  // A new query from the window's controls; the caller owns it. Null for
  // the TTH kind when the text is not a hash.
  vxSearchQuery* selectedQuery();
  // The newest search; null before the first one.
  const vxSearchQuery* lastQuery() const;
  void updatePingTimes();
  // Also the table's double click and Return. Into the download folder, or
  // (the file system's bytes) into that one; the rows the queue then holds
  // are marked, and the status line says how many files were asked for.
  void downloadSelectedResults(const char* localFolder = nullptr);
  // Asks for a writable folder, then downloads the selected results there.
  void downloadSelectedResultsTo();
  void browseSelectedUsersFiles();
  void removeSelectedResults();
  // Empties the shown tab.
  void clearResults();
  // Closes the tab; closing the last one leaves an empty tab.
  void closeResultsTab(int index);
  void syncSizeEnabled();
  void syncPingEnabled();
  void saveChecks();
  void addHistoricalSearch(const QString& text);
  void updateStatusBar();
  void stopAnimation();
  // Enables the context menu's items for the selection.
  bool validateMenuItem(QAction* item);
  // Refills the hub pop-up from the hubs window.
  void fillHubPopUp();

  // A new row of the result's fields as the table shows them, and the
  // hash; the row names the result, which must outlive it.
  static kovDatum* newResultRow(const vxSearchResult& result);
  // The search type of each kind pop-up entry, in order.
  static int typeForKindIndex(int index);

  // The parts the screenshot scene and the tests reach.
  QCheckBox* pingCheckBox() const { return chkPing; }
  QTabWidget* resultTabs() const { return tabResults; }
  // The shown tab's rows and table.
  SearchResultSource* results() const;
  QTreeView* resultsView() const;
  // The rows and table of the tab at the index (tab order, oldest first).
  SearchResultSource* resultsAt(int index) const;
  QTreeView* resultsViewAt(int index) const;

  // The name cell's image of a row: the "EMPTY" badge over the file's icon
  // (the folder icon for a folder).
  QPixmap iconForRow(const QModelIndex& index);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One search's merged results and query (null before the tab's search),
  // table and rows, and what the status line says about them.
  struct ResultsTab : vxSearchResults::Listener {
    void fileAdded(const vxSearchResults::File& file) override;
    void sourceAdded(const vxSearchResults::File& file, const vxSearchResult& source) override;

    Searcher* window = nullptr;
    vxSearchResults* found = nullptr;
    QTreeView* view = nullptr;
    SearchResultSource* rows = nullptr;
    // Said after the item count, e.g. "Downloading 2 files".
    QString note;
  };

  void buildWindow();
  QWidget* buildOptions();
  // A new tab, last in order, with an empty table.
  ResultsTab* addResultsTab();
  void buildResultsTable(QTreeView* view, SearchResultSource* rows);
  ResultsTab* currentTab() const;
  // The tab for a new search: the empty one, else a new one; the oldest
  // beyond kMaxTabs are closed.
  ResultsTab* tabForNewSearch();
  void showAddedRow(ResultsTab* tab);
  bool isResultsView(QObject* object) const;
  // Ctrl+W in the window closes the shown tab while there are several.
  bool handleCloseTabKey(QObject* watched, QEvent* event);
  void buildContextMenu();
  void loadHistory();
  void showContextMenu(const QPoint& where);
  // Where the keyboard opens the menu: at the current row, else the corner.
  void showContextMenuAtCurrentRow();
  bool handleResultsKey(QKeyEvent* key);
  void windowShouldClose();
  void browse(kovDatum* row);
  void queueFrom(vxPeerManager* peers, kovDatum* row, const char* localPath);

  QCheckBox* chkPing;
  QCheckBox* chkSlots;
  QComboBox* cmbHubs;
  QComboBox* cmbKind;
  QComboBox* cmbMatch;
  QComboBox* cmbSize;
  SearchController* mainController;
  SizeField* txtSize;
  QTabWidget* tabResults;
  QList<ResultsTab*> tabs_;
  // Watches the program's keys for the window's Ctrl+W.
  QObject* closeTabKeys_ = nullptr;
  QWidget* vAdvanced;
  QMainWindow* winSearch;
  QLabel* txtStatus;
  QProgressBar* stsSearching;
  QMenu* mnuResultsContext;
  QPushButton* cmdSearch;
  QTimer* clkPing = nullptr;
  QTimer* clkStopProgressbar = nullptr;
  int pingChecks = 0;
  bool loaded = false;

  QAction* mnuBrowse = nullptr;
  QAction* mnuDownload = nullptr;
  QAction* mnuDownloadTo = nullptr;
  QAction* mnuRemove = nullptr;
  // File icons under the empty page, by extension ("" for a folder).
  QHash<QString, QPixmap> icons_;
};
