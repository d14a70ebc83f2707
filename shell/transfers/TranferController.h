#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "ToolbarItem.h"

class HubController;
class Toolbar;
class ToolbarDataSource;
class QAction;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;
class TransferTableSource;
class WindowController;
class brdgQueueListener;
class kovDatum;
class kovHashTable;
class kovLinkedList;
class vxPeerManager;
class vxRateHistory;
class RateGraph;

// The transfers window: one table of the running transfers, the files
// waiting in the download queue, the downloads completed in this run and
// short messages about refused connections, with two filters and the
// toolbar "vxTransferToolBar" for acting on the selected rows.
//
// It never talks to the network. Once a second it takes the peer manager's
// snapshot of the live transfers (transferRows); it mirrors the download
// queue through a brdgQueueListener, collecting the queue's reports between
// two refreshes so that the table only changes during a refresh; and its
// buttons call the peer manager, the queue and the hubs window.
class TranferController : public QObject, public ToolbarTarget {
  Q_OBJECT

 public:
  static constexpr char kToolbarIdentifier[] = "vxTransferToolBar";
  static constexpr char kWindowPrefix[] = "winTransfers";
  static constexpr char kColumnsPrefix[] = "tlbTransfers";
  static constexpr int kRefreshMs = 1000;
  // With this many queued files or more, "Waiting" starts unchecked.
  static constexpr int kLongQueue = 500;
  // The direction filter's items.
  static constexpr char kAll[] = "All";
  static constexpr char kOutgoing[] = "Outgoing";
  static constexpr char kIncomming[] = "Incomming";
  static constexpr char kWaiting[] = "Waiting";
  static constexpr char kComplete[] = "Complete";

  // The program's window: the main controller answers for the hubs window
  // and whether the program is shutting down; the peer manager is the
  // program's.
  explicit TranferController(WindowController* mainController);
  // Without a main controller: the hubs window (may be null) and the peer
  // manager (must not be null) are given; both must outlive this controller.
  TranferController(HubController* hubs, vxPeerManager* peers);
  // Detaches from the queue and frees every row it holds.
  ~TranferController() override;

  // Brings the window to the front; it then opens at the next launch too.
  void show();
  QMainWindow* getWindow() const { return winTransfers; }
  // A new list of the selected rows in the order they were selected (the
  // rows stay the window's; delete only the list).
  kovLinkedList* selectedItems();

  // The queue's reports (through brdgQueueListener); each hands over a row.
  void fileAdded(kovDatum* row);
  void fileRemoved(kovDatum* row);
  void fileChanged(kovDatum* row);

  // The refresh the timer runs every second.
  void updateFiles();
  // Rebuilds the table from the lists. `chosen` is the direction filter's
  // item the user just picked, or null.
  void updateFilter(QAction* chosen = nullptr);
  void updateSummary();

  // Toolbar.
  void itemClicked(ToolbarItem* sender) override;
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(ToolbarItem* item) override;
  // A toolbar command by identifier ("eject", "stop", ...), as a click
  // would run it.
  void performAction(const QString& identifier);
  // Whether the command applies to any selected row.
  bool actionApplies(const QString& identifier);
  // The table's context menu for the current selection: the toolbar's
  // commands (object names are their identifiers) and the submenu
  // "mnuPriority" of the six priorities (object names "paused" ..
  // "highest"), each enabled only where it applies. A new menu the caller
  // deletes.
  QMenu* contextMenu();
  // Gives every selected waiting file that priority (vxQueuedFile.h).
  void setSelectedPriority(int priority);
  void runMoveTo();
  // The folder chooser of Move To closed; an empty folder means cancelled.
  void openPanelDidEnd(const QString& folder, const QStringList& files);

  // Where the live rows come from; the peer manager's transferRows unless a
  // test or the screenshot scene puts its own source in place. The source
  // hands over a new list of new rows (released with deleteTransferRow).
  using SnapshotSource = std::function<kovLinkedList*()>;
  void setSnapshotSource(SnapshotSource source);
  // Milliseconds of a steady clock, for the finished rows' average rate: a
  // download seen moving at refreshes gets, once complete, the bytes it
  // moved since it was first seen over the time since then. A test puts its
  // own clock in place.
  using Clock = std::function<int64_t()>;
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // The total rates of the last ten minutes, one sample per refresh, and
  // the status line's graph of them.
  vxRateHistory* rateHistory() const { return rates_; }
  RateGraph* rateGraph() const { return rateGraph_; }

  // The parts the screenshot scene and the benchmarks stage.
  QTableView* table() const { return tlbTransfers; }
  TransferTableSource* tableSource() const { return source_; }
  // The direction filter's item of that title.
  QAction* directionItem(const char* title) const;

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // Each refresh: the total rates of the live transfers, bytes per second.
  void ratesSampled(qint64 uploadBps, qint64 downloadBps);
  // The queue reported a download completed; the name is the remote file's
  // last component.
  void downloadFinished(const QString& fileName);

 private:
  void init();
  void awakeFromNib();
  void buildWindow();
  void buildControlView();
  void buildToolbar();
  void restoreFilterChecks();
  void windowWillClose();

  void averageCompletedRates();
  void syncQueue(kovLinkedList* garbage);
  void syncHistory(kovLinkedList* garbage);
  void refillUserFilter(const QStringList& names);
  void storeFilterChecks();
  void updateDirectionTitle();
  bool isChecked(const char* title) const;

  bool selectionHasWaitingFiles();
  void ejectRows(kovLinkedList* rows);
  void stopRows(kovLinkedList* rows);
  void pauseRows(kovLinkedList* rows);
  void skipRows(kovLinkedList* rows);
  void resumeUsers(kovLinkedList* rows);
  void openRows(kovLinkedList* rows, bool reveal);
  void browseUsers(kovLinkedList* rows);
  HubController* hubController();
  bool programIsShuttingDown();

  WindowController* mainController = nullptr;
  HubController* hubs_ = nullptr;
  vxPeerManager* peers_ = nullptr;

  QToolButton* cmbDirectionFilter = nullptr;
  QMenu* mnuDirections = nullptr;
  QComboBox* cmbUserFilter = nullptr;
  QTableView* tlbTransfers = nullptr;
  TransferTableSource* source_ = nullptr;
  QLabel* txtSummary = nullptr;
  RateGraph* rateGraph_ = nullptr;
  vxRateHistory* rates_ = nullptr;
  QMainWindow* winTransfers = nullptr;
  QWidget* controlView = nullptr;
  Toolbar* tlbActions = nullptr;
  ToolbarDataSource* dsActions = nullptr;
  kovHashTable* buttonSet = nullptr;

  kovHashTable* queueNames = nullptr;
  kovHashTable* historyNames = nullptr;
  kovLinkedList* transfers = nullptr;
  kovLinkedList* queueList = nullptr;
  kovLinkedList* historyList = nullptr;
  kovLinkedList* addToQueue = nullptr;
  kovLinkedList* removeFromQueue = nullptr;
  kovLinkedList* addToHistory = nullptr;
  kovLinkedList* removeFromHistory = nullptr;
  QTimer* clkUpdateFiles = nullptr;
  brdgQueueListener* brdg = nullptr;
  QString lastMovePath = "~";
  bool loaded = false;

  SnapshotSource snapshot_;
  struct DownloadStart {
    int64_t ms;
    int64_t position;
  };
  // Running downloads by user and remote path, as first seen.
  QHash<QByteArray, DownloadStart> downloadStarts_;
  Clock clock_;
  bool refillingUsers_ = false;
};
