/*
 * Keeps a window of transfers in step with the live connections and the download queue, and turns
 * toolbar, menu and key commands into calls on them. The queue's reports only change pending
 * lists; a repeating timer runs updateFiles, which takes a new snapshot of the connections, merges
 * the pending lists into the queue and history lists, filters all three into the table and then
 * frees the rows that left. The controller owns the rows, while the table source holds bare
 * pointers to them, so a shown row may be freed only after the table has been given a new set.
 */
#include "TranferController.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSet>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "DesktopServices.h"
#include "HubController.h"
#include "ImageAndTextCell.h"
#include "SceneHooks.h"
#include "RateGraph.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "TransferTableSource.h"
#include "WinLatinStrings.h"
#include "WindowController.h"
#include "brdgQueueListener.h"
#include "kovAlloc.h"
#include "kovComparitor.h"
#include "kovDatum.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxFolders.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"
#include "vxSettingsKeys.h"
#include "vxTransferFilter.h"
#include "vxRateHistory.h"
#include "vxTransferRow.h"

namespace {

constexpr int kNameBuckets = 64;
constexpr int kButtonBuckets = 64;
// hasBits accepts a row that has any one of a mask's bits, so this mask fits a waiting row and a
// finished row alike.
constexpr int kQueuedOrCompleted = kRowStatusQueued | kRowStatusCompleted;
constexpr int kLive = kRowStatusLive;
constexpr int kAnythingButMessages = kRowStatusLive | kQueuedOrCompleted;
constexpr int kLiveOrCompleted = kRowStatusLive | kRowStatusCompleted;
constexpr QSize kControlViewSize(306, 32);
// What the direction button's frame and menu arrow take of its width.
constexpr int kFilterArrowRoom = 44;

using Source = TransferTableSource;

// The toolbar's buttons in their default order: identifier, label, tooltip.
struct ToolbarButton {
  const char* identifier;
  const char* label;
  const char* tooltip;
};
const ToolbarButton kToolbarButtons[] = {
    {"eject", "Remove", "Remove waiting item(s)"},
    {"stop", "Stop", "Stop transfer(s) erase waiting items"},
    {"pause", "Pause", "Stop trasfer(s) leave waiting items"},
    {"play", "Resume", "Resume download"},
    {"fastforward", "Skip", "Skip currently downloading file(s)"},
    {"openFile", "Open", "Open file(s) with associated application"},
    {"openFolder", "Show", "Reveal file(s) in Finder"},
    {"moveTo", "Move To", "Move files to another folder"},
    {"browse", "Browse", "Connect to file's owner and browse their file list"},
    {ToolbarDataSource::kTransferControlView, "", ""},
};

// The direction filter's items and the settings that keep their checks.
struct FilterItem {
  const char* title;
  // Null for kAll, which keeps no state of its own; the loops that restore and store the checks
  // skip it.
  const vxSettings::BoolSetting* setting;
};
const FilterItem kFilterItems[] = {
    {TranferController::kAll, nullptr},
    {TranferController::kOutgoing, &vxSettings::transferFilterOutgoingSetting},
    {TranferController::kIncomming, &vxSettings::transferFilterIncommingSetting},
    {TranferController::kWaiting, &vxSettings::transferFilterWaitingSetting},
    {TranferController::kComplete, &vxSettings::transferFilterCompleteSetting},
};

// What a filter item says in the window; its object name and setting keep
// the title.
QString shownTitle(const char* title) {
  return strcmp(title, TranferController::kIncomming) == 0 ? QString("Incoming") : QString(title);
}

bool hasBits(kovDatum* row, int bits) { return (rowStatus(row) & bits) != 0; }

// A row's text as an argument of the core: null when the row has none.
const char* orNull(const char* text) { return text[0] != '\0' ? text : nullptr; }

// Name tables map a nick to the number of rows it has, kept in the value.
void countUp(kovHashTable* names, const char* nick) {
  // The number itself sits in the pointer-sized value, so nothing is allocated per nick. The old
  // count is taken out and put back one higher: a nick's second row turns 1 into 2.
  intptr_t count = names->contains(nick) ? reinterpret_cast<intptr_t>(names->remove(nick)) : 0;
  names->put(nick, reinterpret_cast<void*>(count + 1));
}

// The count left; at 0 the nick is dropped.
intptr_t countDown(kovHashTable* names, const char* nick) {
  // Each call has to pair with an earlier countUp of the same nick. An unknown nick means that the
  // counts and the lists no longer agree.
  if (!names->contains(nick))
    kovAssertionFailed("queueNames->contains(name)", __FILE__, __LINE__, __func__);
  intptr_t count = reinterpret_cast<intptr_t>(names->remove(nick)) - 1;
  if (count > 0) names->put(nick, reinterpret_cast<void*>(count));
  return count;
}

// A file is known by its owner's nick and its remote path together. Pointers would not do, since
// fileRemoved is given a row object other than the one in the lists.
bool sameFile(kovDatum* row, const char* user, const char* remotePath) {
  return streqv(rowUser(row), user) && streqv(rowRemotePath(row), remotePath);
}

// Returns the first match or null. Passing over the rows in skipping lets a caller find another
// row of the same file when the first one is already leaving.
kovDatum* findFile(kovLinkedList* rows, const char* user, const char* remotePath,
                   const QSet<kovDatum*>* skipping = nullptr) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (sameFile(row, user, remotePath) && (skipping == nullptr || !skipping->contains(row)))
      return row;
  }
  return nullptr;
}

// Compares the pointers, not the files the rows describe.
bool listHolds(kovLinkedList* rows, void* value) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next)
    if (node->value == value) return true;
  return false;
}

// Frees the rows but not the list object, so it serves the lists on the heap as well as the one
// updateFiles keeps on the stack.
void deleteRows(kovLinkedList* rows) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next)
    deleteTransferRow(static_cast<kovDatum*>(node->value));
  rows->clear();
}

// The distinct users of the rows, in order of first appearance (the
// rows' own texts).
std::vector<const char*> distinctUsers(kovLinkedList* rows) {
  std::vector<const char*> users;
  // The set compares the bytes, so equal nicks from different rows count once. The returned
  // pointers are good only as long as the rows live.
  QSet<QByteArray> seen;
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    const char* user = rowUser(static_cast<kovDatum*>(node->value));
    if (!seen.contains(user)) {
      seen.insert(user);
      users.push_back(user);
    }
  }
  return users;
}

// The file name a finished download's notification shows.
QString lastComponent(kovDatum* row) {
  QString path = stringWithWinLatinString(rowRemotePath(row));
  // Either separator may occur, and the later one wins: in "a\b/c.txt" they are at 1 and 3, which
  // leaves "c.txt". With neither, both searches give -1 and the whole text is kept.
  return path.mid(std::max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
}

QString connectionSummary(int count, double bps) {
  if (count == 0) return "no connections";
  // formatByteRate hands over a buffer that has to be freed; kovOwned does that once the text has
  // been copied into the string.
  QString rate = QString::fromLatin1(kovOwned<char>(formatByteRate(bps)).get());
  return count == 1 ? QString("1 connection consuming %1").arg(rate)
                    : QString("%1 connections consuming %2").arg(count).arg(rate);
}

}  // namespace

// With a main controller, the hubs and the shutdown state are asked from it each time. The other
// constructor is handed its hubs and peers, and hubController and programIsShuttingDown tell the
// two cases apart.
TranferController::TranferController(WindowController* main)
    : mainController(main), peers_(peerManager) {
  kovAssert(peers_ != NULL);
  init();
  awakeFromNib();
  if (sceneHooks.transfersWindowMade != nullptr) sceneHooks.transfersWindowMade(this);
}

TranferController::TranferController(HubController* hubs, vxPeerManager* peers)
    : hubs_(hubs), peers_(peers) {
  kovAssert(peers != NULL);
  init();
  awakeFromNib();
}

// The timer and the queue's listener go first, so that no refresh and no report can arrive while
// the lists are being taken down.
TranferController::~TranferController() {
  vxLog(vxLogLevel::debug, "dealloc - transfer controller");
  invalidateTimer(clkUpdateFiles);
  if (peers_->getQueue() != nullptr) peers_->getQueue()->setListener(nullptr);
  delete brdg;
  brdg = nullptr;
  // Deleting the window and the table still sends them events, which must not reach eventFilter
  // once the members it uses are gone.
  winTransfers->removeEventFilter(this);
  tlbTransfers->removeEventFilter(this);
  // The table lets go of the rows before they are freed.
  source_->setRows({});
  // A row sits in only one of these five lists at a time, because the sync methods clear the
  // pending lists after passing their rows on. So no row is freed twice here.
  for (kovLinkedList* owned : {transfers, queueList, historyList, addToQueue, addToHistory}) {
    deleteRows(owned);
    delete owned;
  }
  // These only point into queueList and historyList.
  delete removeFromQueue;
  delete removeFromHistory;
  delete queueNames;
  delete historyNames;
  // The toolbar items (and the filter view in one of them) go before the
  // window, as the hubs window does it.
  delete dsActions;
  delete winTransfers;
  delete buttonSet;
  // The rate graph inside the window reads this history without owning it, so the history goes
  // after the window.
  delete rates_;
}

// Has to run before awakeFromNib, where the queue starts to report files into these lists and the
// first refresh calls snapshot_ and clock_.
void TranferController::init() {
  vxLog(vxLogLevel::debug, "transfer initing");
  queueNames = new kovHashTable(kNameBuckets);
  historyNames = new kovHashTable(kNameBuckets);
  transfers = new kovLinkedList;
  queueList = new kovLinkedList;
  historyList = new kovLinkedList;
  addToQueue = new kovLinkedList;
  removeFromQueue = new kovLinkedList;
  addToHistory = new kovLinkedList;
  removeFromHistory = new kovLinkedList;
  buttonSet = new kovHashTable(kButtonBuckets);
  rates_ = new vxRateHistory;
  brdg = new brdgQueueListener(this);
  snapshot_ = [this] { return peers_->transferRows(); };
  // A steady clock does not jump when the system time is changed. Its readings have no meaning as
  // dates; only the difference of two is used.
  clock_ = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
}

// Set-up.

void TranferController::awakeFromNib() {
  vxLog(vxLogLevel::debug, "transfer controller awakes from nib");
  buildWindow();
  buildControlView();
  // Puts controlView into a toolbar item, so buildControlView has to come first.
  buildToolbar();
  clkUpdateFiles = scheduleTimer(this, kRefreshMs, true, [this] { updateFiles(); });
  // The queue reports every file it holds at once.
  peers_->getQueue()->setListener(brdg);
  // The checks have to be restored before the first refresh: updateFilter ends by storing the
  // checks it finds, and would overwrite the saved ones with the menu's initial state. It also has
  // to follow the queue's report, as the refresh then lists what was reported.
  restoreFilterChecks();
  if (hasSavedWindowFrame(kWindowPrefix)) restoreWindowFrame(winTransfers, kWindowPrefix);
  if (hasSavedTableColumns(kColumnsPrefix)) restoreTableColumns(tlbTransfers, kColumnsPrefix);
  updateFiles();
  if (vxPrefs->getBool(vxSettings::winTransfersVisibleAtLaunchSetting)) {
    // Behind the other windows.
    winTransfers->setAttribute(Qt::WA_ShowWithoutActivating);
    winTransfers->show();
    winTransfers->lower();
    // Cleared again, so that a later show() activates the window as usual.
    winTransfers->setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
  // Until here, resizes and column moves came from the set-up itself and must not be saved as the
  // user's, and files the queue reported were old ones that must not be announced as just
  // finished.
  loaded = true;
}

void TranferController::buildWindow() {
  winTransfers = new QMainWindow;
  winTransfers->setObjectName("winTransfers");
  winTransfers->setWindowTitle("Transfers");
  winTransfers->setWindowIcon(namedImage("transfers"));
  winTransfers->resize(900, 440);
  winTransfers->setMinimumSize(480, 200);

  source_ = new TransferTableSource(this);
  source_->setPausedTest([this](const char* nick) { return peers_->getQueue()->isPaused(nick); });
  source_->setPriorityOf([this](const char* nick, const char* remotePath) {
    return peers_->getQueue()->priorityOf(nick, remotePath);
  });
  tlbTransfers = new QTableView;
  tlbTransfers->setObjectName("tlbTransfers");
  tlbTransfers->setModel(source_);
  tlbTransfers->setSelectionBehavior(QAbstractItemView::SelectRows);
  tlbTransfers->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tlbTransfers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tlbTransfers->setShowGrid(false);
  tlbTransfers->setAlternatingRowColors(true);
  tlbTransfers->setWordWrap(false);
  tlbTransfers->setTextElideMode(Qt::ElideMiddle);
  tlbTransfers->verticalHeader()->hide();
  tlbTransfers->verticalHeader()->setDefaultSectionSize(20);
  // The view takes no ownership of a delegate, so the table is given as the parent that deletes
  // it.
  ImageAndTextCell* iconCell = new ImageAndTextCell(tlbTransfers);
  iconCell->setImageProvider(
      [this](const QModelIndex& index) { return source_->iconFor(source_->rowAt(index.row())); });
  tlbTransfers->setItemDelegateForColumn(Source::iconColumn, iconCell);
  ImageAndTextCell* statusCell = new ImageAndTextCell(tlbTransfers);
  statusCell->setObjectName("statusCell");
  statusCell->setProgressProvider([this](const QModelIndex& index) {
    return Source::progressPercent(source_->rowAt(index.row()));
  });
  tlbTransfers->setItemDelegateForColumn(Source::statusColumn, statusCell);
  QHeaderView* header = tlbTransfers->horizontalHeader();
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  // Indexed by the source's column numbers, not by place on the screen, so moving the size column
  // below does not mix up the widths.
  const int widths[Source::kColumns] = {26, 220, 160, 100, 110, 200, 100};
  for (int column = 0; column < Source::kColumns; column++)
    tlbTransfers->setColumnWidth(column, widths[column]);
  // The size goes beside the file's name until the user moves it.
  header->moveSection(Source::sizeColumn, Source::fileColumn + 1);
  // Unsorted at first: the window's own order, until a header is clicked.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  // Turning sorting on sorts at once by the header's current indicator, which is why the indicator
  // is set to no column before this.
  tlbTransfers->setSortingEnabled(true);
  QObject::connect(header, &QHeaderView::sectionMoved, this, [this] {
    if (loaded) saveTableColumns(tlbTransfers, kColumnsPrefix);
  });
  QObject::connect(header, &QHeaderView::sectionResized, this, [this] {
    if (loaded) saveTableColumns(tlbTransfers, kColumnsPrefix);
  });
  tlbTransfers->installEventFilter(this);
  tlbTransfers->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(tlbTransfers, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& at) {
                     // exec runs its own event loop, so the timer may refresh the table while the
                     // menu is open. The menu's actions therefore read the selection when they are
                     // chosen and hold no row pointers.
                     std::unique_ptr<QMenu> menu(contextMenu());
                     menu->exec(tlbTransfers->viewport()->mapToGlobal(at));
                   });

  txtSummary = new QLabel;
  txtSummary->setObjectName("txtSummary");
  txtSummary->setTextFormat(Qt::PlainText);
  txtSummary->setContentsMargins(6, 2, 6, 2);

  QWidget* content = new QWidget;
  QVBoxLayout* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tlbTransfers, 1);
  // The status line: the summary, and the rate graph at its right end.
  QHBoxLayout* statusLine = new QHBoxLayout;
  statusLine->setContentsMargins(0, 0, 6, 2);
  statusLine->addWidget(txtSummary, 1);
  rateGraph_ = new RateGraph;
  rateGraph_->setHistory(rates_);
  statusLine->addWidget(rateGraph_, 0, Qt::AlignVCenter);
  layout->addLayout(statusLine);
  winTransfers->setCentralWidget(content);
  winTransfers->installEventFilter(this);
}

void TranferController::buildControlView() {
  controlView = new QWidget;
  controlView->setObjectName("controlView");
  QHBoxLayout* layout = new QHBoxLayout(controlView);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(6);

  // A pull-down of check items: each choice flips its item.
  mnuDirections = new QMenu(controlView);
  for (const FilterItem& item : kFilterItems) {
    QAction* action = mnuDirections->addAction(shownTitle(item.title));
    // directionItem finds the items by this name, so it has to be the raw title and not the text
    // shown.
    action->setObjectName(item.title);
    action->setCheckable(true);
    if (strcmp(item.title, kAll) == 0) mnuDirections->addSeparator();
  }
  // triggered comes from a user's choice and not from setChecked, so updateFilter can change the
  // checks without being called again.
  QObject::connect(mnuDirections, &QMenu::triggered, this,
                   [this](QAction* chosen) { updateFilter(chosen); });
  cmbDirectionFilter = new QToolButton;
  cmbDirectionFilter->setObjectName("cmbDirectionFilter");
  cmbDirectionFilter->setMenu(mnuDirections);
  cmbDirectionFilter->setPopupMode(QToolButton::InstantPopup);
  cmbDirectionFilter->setToolButtonStyle(Qt::ToolButtonTextOnly);
  cmbDirectionFilter->setToolTip("Which transfers to list");
  cmbDirectionFilter->setFixedWidth(150);

  cmbUserFilter = new QComboBox;
  cmbUserFilter->setObjectName("cmbUserFilter");
  cmbUserFilter->setEditable(true);
  // The typed text is a prefix to filter by, not a name to offer; the items come from
  // refillUserFilter alone.
  cmbUserFilter->setInsertPolicy(QComboBox::NoInsert);
  cmbUserFilter->setToolTip("Only the users whose names begin with this");
  cmbUserFilter->addItem(kAll);
  cmbUserFilter->setMinimumWidth(130);
  QObject::connect(cmbUserFilter, &QComboBox::currentTextChanged, this, [this] {
    if (!refillingUsers_) updateFilter();
  });

  layout->addWidget(cmbDirectionFilter);
  layout->addWidget(cmbUserFilter, 1);
}

void TranferController::buildToolbar() {
  for (const ToolbarButton& button : kToolbarButtons)
    buttonSet->put(button.identifier, const_cast<char*>(button.label));
  tlbActions = new Toolbar(kToolbarIdentifier, winTransfers);
  winTransfers->addToolBar(tlbActions);
  dsActions = new ToolbarDataSource(buttonSet, tlbActions);
  dsActions->setTarget(this);
  for (const ToolbarButton& button : kToolbarButtons) {
    ToolbarItem* item = dsActions->getButton(button.identifier);
    if (item == nullptr) continue;
    item->setToolTip(button.tooltip);
  }
  // The one entry without a label is the place for the filter controls. Equal minimum and maximum
  // sizes keep its size fixed in the toolbar.
  if (ToolbarItem* filters = dsActions->getButton(ToolbarDataSource::kTransferControlView)) {
    filters->setView(controlView);
    filters->setMinSize(kControlViewSize);
    filters->setMaxSize(kControlViewSize);
  }
  tlbActions->setAllowsUserCustomization(true);
  tlbActions->show();
}

void TranferController::restoreFilterChecks() {
  // Counted after the listener was set and before the first refresh, so a long queue is already
  // left out when the table is first filled.
  int queued = peers_->getQueue()->countFiles();
  for (const FilterItem& item : kFilterItems) {
    if (item.setting == nullptr) continue;
    bool checked = vxPrefs->getBool(*item.setting);
    // A long queue is listed only when the user asks for it.
    if (strcmp(item.title, kWaiting) == 0) checked = checked && queued < kLongQueue;
    directionItem(item.title)->setChecked(checked);
  }
  updateDirectionTitle();
}

// The window.

void TranferController::show() {
  winTransfers->show();
  winTransfers->raise();
  winTransfers->activateWindow();
  vxPrefs->setBool(vxSettings::winTransfersVisibleAtLaunchSetting, true);
}

void TranferController::windowWillClose() {
  saveWindowFrame(winTransfers, kWindowPrefix);
  // A window closed because the program quits keeps its setting, so it opens again at the next
  // launch. Only a close by itself clears what show() stored.
  if (!programIsShuttingDown())
    vxPrefs->setBool(vxSettings::winTransfersVisibleAtLaunchSetting, false);
  saveToolbar(tlbActions);
}

// Close and resize are only observed and go on to the window. A delete key in the table is used up
// here by returning true, so the table does not see it.
bool TranferController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == winTransfers) {
    if (event->type() == QEvent::Close) windowWillClose();
    if (event->type() == QEvent::Resize && loaded) saveWindowFrame(winTransfers, kWindowPrefix);
  } else if (watched == tlbTransfers && event->type() == QEvent::KeyPress &&
             isDeleteKey(static_cast<QKeyEvent*>(event))) {
    performAction("eject");
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool TranferController::programIsShuttingDown() {
  if (mainController != nullptr) return mainController->shutingDown();
  return shutingDown;
}

// The result may be null. Callers then still do their work on the queue but ask for no connection.
HubController* TranferController::hubController() {
  if (mainController != nullptr) return mainController->getHubController();
  return hubs_;
}

// The caller deletes the list but not the rows, which stay the controller's. Use it before control
// returns to the event loop, as the next refresh may free them.
kovLinkedList* TranferController::selectedItems() {
  kovLinkedList* rows = new kovLinkedList;
  QItemSelectionModel* selection = tlbTransfers->selectionModel();
  for (const QModelIndex& index : selection->selectedRows()) {
    if (kovDatum* row = source_->rowAt(index.row())) rows->append(row);
  }
  return rows;
}

QAction* TranferController::directionItem(const char* title) const {
  for (QAction* action : mnuDirections->actions())
    if (action->objectName() == title) return action;
  kovAssertionFailed("a direction filter item of that title", __FILE__, __LINE__, __func__);
  return nullptr;
}

bool TranferController::isChecked(const char* title) const {
  return directionItem(title)->isChecked();
}

// An empty function brings back the peer manager's own rows. Whatever the source returns has to be
// a new list with new rows, because updateFiles takes both over and frees them at the following
// refresh.
void TranferController::setSnapshotSource(SnapshotSource source) {
  snapshot_ =
      source ? std::move(source) : SnapshotSource([this] { return peers_->transferRows(); });
}

// The queue's mirror.

void TranferController::fileAdded(kovDatum* row) {
  // Takes over the row. It waits in a pending list until the next refresh, but its nick is counted
  // at once, so the name tables can be ahead of the lists the table shows.
  if (hasBits(row, kRowStatusQueued)) {
    addToQueue->append(row);
    countUp(queueNames, rowUser(row));
  } else {
    // Added in front, so if a and then b finish between two refreshes the list reads b, a.
    // syncHistory relies on this order.
    addToHistory->addFirst(row);
    countUp(historyNames, rowUser(row));
    if (loaded && hasBits(row, kRowStatusCompleted)) emit downloadFinished(lastComponent(row));
  }
}

// The row passed in only names the file. It belongs to this call, which frees it on each way out,
// besides dealing with the matching row of the lists.
void TranferController::fileRemoved(kovDatum* row) {
  const char* user = rowUser(row);
  const char* remotePath = rowRemotePath(row);
  // A file added since the last refresh has not reached the table, so its row can be freed on the
  // spot instead of going through garbage.
  kovDatum* found = findFile(addToQueue, user, remotePath);
  if (found != nullptr) {
    addToQueue->remove(found);
    deleteTransferRow(found);
    // user points into row and not into found, so it is still good here; row itself has to be
    // freed last.
    countDown(queueNames, user);
    deleteTransferRow(row);
    return;
  }
  // A row already on its way out counts as removed: taking it out twice
  // would free it twice and count its user down twice.
  QSet<kovDatum*> leaving;
  for (auto* node = removeFromQueue->firstNode(); node != removeFromQueue->sentinel();
       node = node->next)
    leaving.insert(static_cast<kovDatum*>(node->value));
  found = findFile(queueList, user, remotePath, &leaving);
  // Two cases end here. If the file is not in queueList at all, the mirror has lost step with the
  // queue, which is an assertion failure; if each of its rows is already leaving, the repeat is
  // only logged.
  if (found == nullptr) {
    if (findFile(queueList, user, remotePath) == nullptr)
      kovAssertionFailed(
          "val != NULL && \"Asked to remove an item from the gui queue that wasn't already "
          "there\"",
          __FILE__, __LINE__, __func__);
    vxLog(vxLogLevel::warning, "Warning Item apears in to remove this twice: %s:%s", user,
          remotePath);
    deleteTransferRow(row);
    return;
  }
  // The table may still show this row, so it is only marked; syncQueue takes it out at the next
  // refresh. The row stays in queueList until then.
  removeFromQueue->append(found);
  countDown(queueNames, user);
  deleteTransferRow(row);
}

void TranferController::fileChanged(kovDatum* row) {}

// The refresh.

void TranferController::updateFiles() {
  // Rows leave the lists now but are freed only once the table shows the
  // new ones, so that it never holds a freed row.
  kovLinkedList garbage;
  // Each refresh replaces all connection rows by new objects, even for a connection that goes on.
  // No pointer to one may be kept across refreshes.
  garbage.appendAll(transfers);
  delete transfers;
  transfers = snapshot_();
  // Runs after the snapshot, which tells what is still running, and before syncHistory, which
  // empties the list of newly finished rows that this reads.
  averageCompletedRates();
  syncQueue(&garbage);
  syncHistory(&garbage);
  updateFilter();
  updateSummary();
  deleteRows(&garbage);
}

namespace {
QByteArray downloadKey(kovDatum* row) {
  // Neither text can contain a zero byte, so it parts them without doubt: "ab" with "c" and "a"
  // with "bc" give different keys.
  return QByteArray(rowUser(row)) + '\0' + rowRemotePath(row);
}
}  // namespace

// Gives newly finished downloads their average rate over the time they were seen running. Starts
// are noted at the first refresh that shows a download, so one that began and ended between two
// refreshes has no start and keeps the rate it came with.
void TranferController::averageCompletedRates() {
  int64_t now = clock_();
  for (void* value : kovValues(addToHistory)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    auto start = downloadStarts_.constFind(downloadKey(row));
    if (!hasBits(row, kRowStatusCompleted) || start == downloadStarts_.constEnd()) continue;
    int64_t elapsed = now - start->ms;
    // Counts only what arrived since the start was noted, so a resumed file is not rated too high.
    // A file of 5,000,000 bytes first seen at 1,000,000 and finished 2,000 ms later gives
    // 4,000,000 * 1000 / 2,000 = 2,000,000 bytes a second.
    int64_t moved = rowSize(row) - start->position;
    // Without this test, two equal clock readings would divide by zero. A result too large for the
    // int field is held at INT32_MAX.
    if (elapsed > 0 && moved > 0)
      row->setIntVal("bps", static_cast<int>(std::min<int64_t>(moved * 1000 / elapsed, INT32_MAX)));
  }
  // Built anew each time, so the starts of downloads that ended drop out. A known download keeps
  // its first time and position, and a new one starts now. Messages and rows without a remote path
  // name no file that could be matched later.
  QHash<QByteArray, DownloadStart> stillRunning;
  for (void* value : kovValues(transfers)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    if (!hasBits(row, kRowStatusDownload) || hasBits(row, kRowStatusMessage) ||
        rowRemotePath(row)[0] == '\0')
      continue;
    QByteArray key = downloadKey(row);
    auto known = downloadStarts_.constFind(key);
    stillRunning.insert(
        key, known != downloadStarts_.constEnd() ? *known : DownloadStart{now, rowPosition(row)});
  }
  downloadStarts_ = std::move(stillRunning);
}

void TranferController::syncQueue(kovLinkedList* garbage) {
  queueList->appendAll(addToQueue);
  if (removeFromQueue->length() > 0) {
    // With a set, one walk over the queue is enough however many rows are leaving.
    QSet<kovDatum*> leaving;
    for (auto* node = removeFromQueue->firstNode(); node != removeFromQueue->sentinel();
         node = node->next)
      leaving.insert(static_cast<kovDatum*>(node->value));
    kovLinkedList::Enumerator each(queueList);
    while (each.hasNext()) {
      kovDatum* row = static_cast<kovDatum*>(each.next());
      if (!leaving.contains(row)) continue;
      // Taken out through the enumerator because the walk over the same list is still going on.
      each.remove();
      garbage->append(row);
    }
  }
  // Clears the lists only: the rows now belong to queueList or to garbage.
  addToQueue->clear();
  removeFromQueue->clear();
}

// Takes ejected rows out and then puts the new ones in front. Those are walked from the back, each
// becoming the first: with c, b pending and a in the history, b goes in, then c, which gives c, b,
// a.
void TranferController::syncHistory(kovLinkedList* garbage) {
  for (auto* node = removeFromHistory->firstNode(); node != removeFromHistory->sentinel();
       node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    // History rows are counted down here and not when they are ejected, whereas fileRemoved counts
    // queue rows down at once.
    intptr_t left = countDown(historyNames, rowUser(row));
    if (left == 0) vxLog(vxLogLevel::debug, "*i = %i -- removing", static_cast<int>(left));
    historyList->remove(row);
    garbage->append(row);
  }
  // addToHistory is newest first, and stays so in front of the older rows.
  for (auto* node = addToHistory->sentinel()->prev; node != addToHistory->sentinel();
       node = node->prev)
    historyList->addFirst(node->value);
  addToHistory->clear();
  removeFromHistory->clear();
}

// Rebuilds the table's rows and the names on offer from the three lists. Runs without an item on
// each refresh and on each change of the typed name, and with one when the user picks a direction.
void TranferController::updateFilter(QAction* chosen) {
  bool all = false;
  if (chosen != nullptr) {
    // The menu flipped the item's check already.
    vxLog(vxLogLevel::debug, "%s",
          chosen->isChecked() ? "setting state to On" : "setting state to OFF");
    // kAll works as a command: it checks the four directions and unchecks itself, so the next
    // choice of it again arrives as a change to on.
    if (chosen->objectName() == kAll) {
      for (const char* title : {kOutgoing, kIncomming, kWaiting, kComplete})
        directionItem(title)->setChecked(true);
      chosen->setChecked(false);
      all = true;
    }
    updateDirectionTitle();
  }
  vxTransferFilter filter;
  filter.outgoing = all || isChecked(kOutgoing);
  filter.incoming = all || isChecked(kIncomming);
  filter.waiting = all || isChecked(kWaiting);
  filter.complete = all || isChecked(kComplete);
  QString typed = cmbUserFilter->currentText();
  // kAll in the user field means no prefix. Nicks are held as Windows-1252 bytes, so the typed
  // text is turned into the same form before the two are compared.
  WinLatinBytes userFilter = lossyWindows1252(typed == kAll ? QString() : typed);
  filter.userPrefix = userFilter;
  std::vector<kovDatum*> shown = filter.shownRows(transfers, queueList, historyList);

  // The user filter offers every name the directions admit.
  QSet<QByteArray> seen;
  kovLinkedList names;
  auto addName = [&](const char* nick) {
    // The set removes doubles, while the list keeps the callers' own pointers, which belong to
    // rows or name tables. Neither may change until the names have been copied into offered below.
    if (seen.contains(nick)) return;
    seen.insert(nick);
    names.append(const_cast<char*>(nick));
  };
  for (auto* node = transfers->firstNode(); node != transfers->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (filter.admitsConnection(row)) addName(rowUser(row));
  }
  // The count tables already hold each nick once, so a long queue or history needs no walk for its
  // names. A direction that is off passes null and is skipped.
  for (kovHashTable* table :
       {filter.waiting ? queueNames : nullptr, filter.complete ? historyNames : nullptr}) {
    if (table == nullptr) continue;
    // The names are the keys: a walk on the stack that reads them.
    kovHashTable::Enumerator each(table);
    while (each.hasNext()) {
      each.next();
      addName(each.currentKey());
    }
  }
  // Hash tables give no useful order. Sorting also lets refillUserFilter see by a plain comparison
  // that nothing has changed.
  kovCaselessAlphaComparitor caseless;
  names.sort(&caseless);
  QStringList offered{kAll};
  for (auto* node = names.firstNode(); node != names.sentinel(); node = node->next)
    offered.append(stringWithWindows1252(static_cast<const char*>(node->value)));
  refillUserFilter(offered);

  // The selected rows stay selected wherever they move to.
  QItemSelectionModel* selection = tlbTransfers->selectionModel();
  // Read before setRows, while the old rows are still in the table. Keys are kept because a
  // connection's row is another object after each snapshot.
  QSet<QByteArray> selectedKeys;
  for (const QModelIndex& index : selection->selectedRows())
    selectedKeys.insert(Source::rowKey(source_->rowAt(index.row())));
  source_->setRows(shown);
  // As many selected rows as before are taken as a kept selection and left alone. Otherwise the
  // rows are found again by key, and a key without a row any more just drops out.
  if (!selectedKeys.isEmpty() && selection->selectedRows().size() != selectedKeys.size()) {
    QItemSelection keep;
    for (int row = 0; row < source_->length(); row++) {
      if (selectedKeys.contains(Source::rowKey(source_->rowAt(row))))
        keep.select(source_->index(row, 0), source_->index(row, Source::kColumns - 1));
    }
    selection->select(keep, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  storeFilterChecks();
}

void TranferController::refillUserFilter(const QStringList& names) {
  QStringList current;
  for (int i = 0; i < cmbUserFilter->count(); i++) current.append(cmbUserFilter->itemText(i));
  // Refreshes come by timer, so returning here leaves an open list and the edit field untouched
  // while the names stay the same.
  if (current == names) return;
  // Refilling must keep what the user typed, and must not filter again.
  refillingUsers_ = true;
  // Read before clear(), which empties the edit field too, and before addItems, which would put
  // the first name into it.
  QString typed = cmbUserFilter->currentText();
  int cursor = cmbUserFilter->lineEdit()->cursorPosition();
  cmbUserFilter->clear();
  cmbUserFilter->addItems(names);
  cmbUserFilter->setEditText(typed);
  cmbUserFilter->lineEdit()->setCursorPosition(cursor);
  refillingUsers_ = false;
}

void TranferController::storeFilterChecks() {
  for (const FilterItem& item : kFilterItems) {
    if (item.setting == nullptr) continue;
    bool checked = isChecked(item.title);
    // The fallback is the opposite of the check, so a setting that was never stored also counts as
    // different. With the item checked and nothing stored, getBool gives false and true is
    // written. After that the refreshes write only real changes.
    if (vxPrefs->getBool(item.setting->key, !checked) != checked)
      vxPrefs->setBool(item.setting->key, checked);
  }
}

// The pull-down's title tells what it lists.
void TranferController::updateDirectionTitle() {
  QStringList checked;
  for (const char* title : {kOutgoing, kIncomming, kWaiting, kComplete})
    if (isChecked(title)) checked.append(shownTitle(title));
  QString text = checked.size() == 4 ? QString(kAll)
                 : checked.isEmpty() ? "None"
                                     : checked.join(", ");
  // The button keeps its width in the toolbar: a long title is elided to
  // fit beside the menu arrow, and the tooltip has it whole.
  int room = cmbDirectionFilter->width() - kFilterArrowRoom;
  // At the width of 150 set in buildControlView, 150 - 44 = 106 pixels are left for the text.
  cmbDirectionFilter->setText(
      cmbDirectionFilter->fontMetrics().elidedText(text, Qt::ElideRight, room));
  cmbDirectionFilter->setToolTip("Listing: " + text);
}

void TranferController::updateSummary() {
  int count = 0;
  double bps = 0;
  int64_t uploadBps = 0;
  int64_t downloadBps = 0;
  for (auto* node = transfers->firstNode(); node != transfers->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (!hasBits(row, kLive)) continue;
    count++;
    // A negative rate counts as 0, so it cannot lower the sum. A live row that is not an upload is
    // added to the downloads.
    int rate = std::max(0, rowBps(row));
    bps += rate;
    (hasBits(row, kRowStatusUpload) ? uploadBps : downloadBps) += rate;
  }
  txtSummary->setText(connectionSummary(count, bps));
  // Each refresh adds one sample, zeros included, so the graph moves on while nothing runs. Its
  // time scale depends on this being called once per timer tick. The graph reads the history, so
  // its refresh comes after.
  rates_->add(uploadBps, downloadBps);
  rateGraph_->refresh();
  emit ratesSampled(uploadBps, downloadBps);
}

// The toolbar.

void TranferController::itemClicked(ToolbarItem* sender) {
  performAction(sender->itemIdentifier());
}

bool TranferController::validateToolbarItem(ToolbarItem* item) {
  return actionApplies(item->itemIdentifier());
}

bool TranferController::actionApplies(const QString& identifier) {
  // Stays 0 only for "play", which looks at the queue instead of the row: it applies when a
  // selected row's user has files there. An identifier not named here, such as the filter view's,
  // is always enabled.
  int bits = 0;
  if (identifier == "eject")
    bits = kQueuedOrCompleted;
  else if (identifier == "stop")
    bits = kLive;
  else if (identifier == "pause" || identifier == "browse")
    bits = kAnythingButMessages;
  else if (identifier == "fastforward")
    bits = kRowStatusDownload;
  else if (identifier == "openFile" || identifier == "openFolder")
    bits = kLiveOrCompleted;
  else if (identifier == "moveTo")
    bits = kRowStatusCompleted;
  else if (identifier != "play")
    return true;
  // One fitting row is enough, so a mixed selection enables the action.
  kovLinkedList* rows = selectedItems();
  bool enabled = false;
  for (auto* node = rows->firstNode(); node != rows->sentinel() && !enabled; node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    enabled = bits != 0 ? hasBits(row, bits) : peers_->getQueue()->hasFiles(rowUser(row));
  }
  delete rows;
  return enabled;
}

// Built anew for each opening, so what is enabled matches the selection at that moment. The caller
// has to delete the menu.
QMenu* TranferController::contextMenu() {
  QMenu* menu = new QMenu(tlbTransfers);
  menu->setObjectName("mnuTransferContext");
  for (const ToolbarButton& button : kToolbarButtons) {
    // Skips the toolbar's place for the filter controls, which is no command.
    if (button.label[0] == '\0') continue;
    QAction* action = menu->addAction(button.label);
    action->setObjectName(button.identifier);
    action->setToolTip(button.tooltip);
    action->setEnabled(actionApplies(button.identifier));
    QString identifier = button.identifier;
    QObject::connect(action, &QAction::triggered, this,
                     [this, identifier] { performAction(identifier); });
  }
  menu->addSeparator();
  QMenu* priorities = menu->addMenu("Priority");
  priorities->setObjectName("mnuPriority");
  bool anyWaiting = actionApplies("eject") && selectionHasWaitingFiles();
  priorities->setEnabled(anyWaiting);
  // Highest first, as the files are fetched.
  for (int level = kPriorityHighest; level >= kPriorityPaused; level--) {
    QString name = priorityName(level);
    QAction* action = priorities->addAction(name.left(1).toUpper() + name.mid(1));
    action->setObjectName(name);
    action->setEnabled(anyWaiting);
    QObject::connect(action, &QAction::triggered, this,
                     [this, level] { setSelectedPriority(level); });
  }
  return menu;
}

bool TranferController::selectionHasWaitingFiles() {
  kovLinkedList* rows = selectedItems();
  bool found = false;
  for (void* value : kovValues(rows))
    found = found || hasBits(static_cast<kovDatum*>(value), kRowStatusQueued);
  delete rows;
  return found;
}

void TranferController::setSelectedPriority(int priority) {
  vxQueue* queue = peers_->getQueue();
  HubController* hubs = hubController();
  kovLinkedList* rows = selectedItems();
  // Users already asked for: three waiting files of one user lead to one connection request, not
  // three. Pausing files asks for none, nor does a user who already has a download connection.
  QSet<QByteArray> asked;
  for (void* value : kovValues(rows)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    if (!hasBits(row, kRowStatusQueued)) continue;
    queue->setPriority(rowUser(row), rowRemotePath(row), priority);
    // A file that may be fetched now needs a connection if there is none.
    QByteArray user = rowUser(row);
    if (priority != kPriorityPaused && hubs != nullptr && !asked.contains(user) &&
        !peers_->hasDownloadConnectionTo(user.constData())) {
      asked.insert(user);
      hubs->requestConnection(user.constData());
    }
  }
  delete rows;
}

void TranferController::performAction(const QString& identifier) {
  // Handled apart because it picks its own files and finishes later, after a folder has been
  // chosen.
  if (identifier == "moveTo") {
    runMoveTo();
    tlbTransfers->clearSelection();
    return;
  }
  // These rows outlast the command even if the queue reports removals meanwhile: fileRemoved frees
  // at once only rows that have not reached the table, and shown ones wait for updateFiles.
  kovLinkedList* rows = selectedItems();
  if (identifier == "eject")
    ejectRows(rows);
  else if (identifier == "stop")
    stopRows(rows);
  else if (identifier == "pause")
    pauseRows(rows);
  else if (identifier == "fastforward")
    skipRows(rows);
  else if (identifier == "play")
    resumeUsers(rows);
  else if (identifier == "openFile")
    openRows(rows, false);
  else if (identifier == "openFolder")
    openRows(rows, true);
  else if (identifier == "browse")
    browseUsers(rows);
  delete rows;
  tlbTransfers->clearSelection();
}

void TranferController::ejectRows(kovLinkedList* rows) {
  vxQueue* queue = peers_->getQueue();
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (hasBits(row, kRowStatusQueued)) {
      // The queue reports the removal back through fileRemoved; the row
      // itself stays until the next refresh.
      queue->removeFile(rowUser(row), rowRemotePath(row));
    } else if (hasBits(row, kRowStatusCompleted) && !listHolds(removeFromHistory, row)) {
      // Only marked here; syncHistory takes it out. The test above keeps a row ejected twice
      // before that refresh from being counted down and freed twice.
      removeFromHistory->append(row);
    }
  }
  vxLog(vxLogLevel::debug, "Done ejecting");
}

void TranferController::stopRows(kovLinkedList* rows) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (hasBits(row, kRowStatusUpload)) {
      peers_->stopUploads(rowUser(row), orNull(rowLocalPath(row)));
    } else if (hasBits(row, kRowStatusDownload)) {
      peers_->cancelDownloads(rowUser(row), orNull(rowRemotePath(row)), false, true);
      // Goes by user, not by file: whatever else waits from this user is dropped too, which is
      // what sets this apart from pauseRows.
      peers_->getQueue()->removeUser(rowUser(row));
    }
  }
}

void TranferController::pauseRows(kovLinkedList* rows) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    // Pausing works by nick, so it holds all of the user's files and not just the selected one. It
    // comes before the cancel, so the user already counts as paused when the download stops.
    peers_->getQueue()->pause(rowUser(row));
    if (hasBits(row, kRowStatusDownload))
      peers_->cancelDownloads(rowUser(row), orNull(rowRemotePath(row)), true, true);
  }
}

void TranferController::skipRows(kovLinkedList* rows) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (!hasBits(row, kRowStatusDownload)) continue;
    peers_->cancelDownloads(rowUser(row), orNull(rowRemotePath(row)), true, true);
    // The user is not paused here as in pauseRows; a connection is asked for again after the
    // cancel, so that fetching can go on.
    vxQueue::askForConnection(rowUser(row), nullptr, nullptr);
  }
}

void TranferController::resumeUsers(kovLinkedList* rows) {
  vxQueue* queue = peers_->getQueue();
  HubController* hubs = hubController();
  // Works by user, so several selected rows of one user resume it once and send one request.
  for (const char* user : distinctUsers(rows)) {
    queue->resume(user);
    // Files the peer refused wait, held, until the user resumes them.
    queue->releaseHeld(user);
    if (queue->hasFiles(user) && hubs != nullptr) hubs->requestConnection(user);
  }
  // The paused state is asked from the queue through a callback and is not kept in the rows, so
  // the table has to be told to read it again.
  source_->rowsChanged();
}

void TranferController::openRows(kovLinkedList* rows, bool reveal) {
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    const char* path = rowLocalPath(static_cast<kovDatum*>(node->value));
    // A row may have no local file yet, or the file may have been moved or deleted since. Such
    // rows are passed over without a message.
    if (path[0] == '\0' || !kovFileExists(path)) continue;
    // Local paths are in the file system's encoding, unlike remote paths and nicks.
    QString local = QFile::decodeName(path);
    if (reveal)
      revealFile(local);
    else
      openFileWithApplication(local);
  }
}

void TranferController::browseUsers(kovLinkedList* rows) {
  HubController* hubs = hubController();
  if (hubs == nullptr) return;
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next)
    hubs->requestConnectionTo(rowUser(static_cast<kovDatum*>(node->value)), nullptr, nullptr, true);
}

// Move To.

void TranferController::runMoveTo() {
  // Holds copies of the paths and not the rows, because refreshes may free rows while the folder
  // chooser is open.
  QStringList files;
  kovLinkedList* rows = selectedItems();
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    if (hasBits(row, kRowStatusCompleted) && rowLocalPath(row)[0] != '\0')
      files.append(QFile::decodeName(rowLocalPath(row)));
  }
  delete rows;
  if (files.isEmpty()) return;
  // "~" stands for the home folder; after the first choice this is the folder chosen last.
  QString start = lastMovePath == "~" ? QDir::homePath() : lastMovePath;
  chooseFolder(winTransfers, "Move To", start,
               [this, files](const QString& folder) { openPanelDidEnd(folder, files); });
}

void TranferController::openPanelDidEnd(const QString& folder, const QStringList& files) {
  vxLog(vxLogLevel::debug, "openPanelDidEnd");
  // Without a folder nothing moves, and the remembered one stays as it was.
  if (folder.isEmpty()) return;
  lastMovePath = folder;
  // "/home/x/" becomes "/home/x", so joining with "/" below gives a single slash. "/" alone is
  // kept, as cutting it would leave an empty path.
  QString destination = folder.endsWith('/') && folder.size() > 1 ? folder.chopped(1) : folder;
  for (const QString& file : files) {
    int slash = static_cast<int>(file.lastIndexOf('/'));
    // The folder keeps its slash: "/a/b.txt" has its last slash at 2 and splits into "/a/" and
    // "b.txt".
    QString sourceFolder = file.left(slash + 1);
    QString name = file.mid(slash + 1);
    vxLog(vxLogLevel::info, "Moving from:%s to:%s file:%s",
          QFile::encodeName(sourceFolder).constData(), QFile::encodeName(destination).constData(),
          QFile::encodeName(name).constData());
    // A file that could not be moved keeps its old path in the history, and the others still go
    // on.
    if (!moveFileToFolder(sourceFolder, name, destination)) continue;
    QByteArray oldPath = QFile::encodeName(file);
    QByteArray newPath = QFile::encodeName(destination + "/" + name);
    // Open and Show use the row's path, so it has to follow the file. The search goes on after a
    // match, since several rows may name the same file, and a row removed in the meantime is just
    // not found.
    for (auto* node = historyList->firstNode(); node != historyList->sentinel();
         node = node->next) {
      kovDatum* row = static_cast<kovDatum*>(node->value);
      if (!streqv(rowLocalPath(row), oldPath.constData())) continue;
      // Takes over the row's old text and frees it at the end of this round, when the row already
      // holds its own new copy. oldPath is separate, so it stays good for the rows that follow.
      kovOwned<char> old(static_cast<char*>(row->ptrVal("localPath")));
      row->setPtrVal("localPath", copyString(newPath.constData()));
      vxLog(vxLogLevel::info, "Updated localPath to: %s", newPath.constData());
    }
  }
  // The rows were changed in place, which the table cannot notice by itself.
  source_->rowsChanged();
}
