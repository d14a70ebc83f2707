/*
 * Runs one hub tab: it ties a hub connection to the tab's view, its user list and its reconnect
 * timer. The connection asks for a poll, raiseEvents() lets it raise its events, and these arrive
 * here through eventRaiser. Changes to the user list merely set flags, which showGatheredChanges()
 * then turns into table updates; a long list is shown in time slices, with pollAgainSoon()
 * fetching the rest. Each shown row is held twice, in nickList for its place and in userView for
 * lookup by nick, and both must change together. shutDown() stops the timers before anything is
 * destroyed.
 */
#include "macHubConnection.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QSet>
#include <QTableView>

#include "HubController.h"
#include "HubView.h"
#include "MACGlobals.h"
#include "NickListTableSource.h"
#include "NotificationCenter.h"
#include "WinLatinStrings.h"
#include "brdgHubConnection.h"
#include "kovAddress.h"
#include "kovAlloc.h"
#include "ChatView.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "userComparitor.h"
#include "vxChatLog.h"
#include "vxHubConnection.h"
#include "vxMessage.h"
#include "vxReconnectSchedule.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

constexpr int kRowBuckets = 128;
constexpr unsigned short kDefaultHubPort = 411;
// Counted up before use, so the first tab gets 1 and 0 stays free to mean no tab. Serials are not
// used again while the program runs.
quint64 lastSerial = 0;

// One width per entry of kColumnIdentifiers, in the same order; setUpUserTable() indexes this
// array by that list's size.
const int kDefaultColumnWidths[] = {96, 72, 110, 90, 64};

const QList<int> kColumnIdentifiers = {0, 1, 2, 3, 4};
const QStringList kColumnTitles = {"Name", "Shared", "Description", "Email", "Speed"};

}  // namespace

// mySelf is a clone owned by the tab, so later changes to the caller's user arrive only through
// myInfoDidChange(). The event bridge and mySelf must exist before the hub connection, which is
// given both.
macHubConnection::macHubConnection(HubView* view, const vxUser* ownUser, vxPeerManager* peers,
                                   vxRunLoop* runLoop, HubController* owner)
    : QObject(nullptr),
      eventRaiser(new brdgHubConnection(this)),
      mySelf(ownUser->clone()),
      hubConnection(nullptr),
      peerManager(peers),
      controller(owner),
      myView(view),
      loop(runLoop),
      userView(new kovHashTable(kRowBuckets)),
      serial_(++lastSerial) {
  kovAssert(view != NULL && ownUser != NULL && owner != NULL && runLoop != NULL);
  hubConnection = new vxHubConnection(eventRaiser, mySelf, peerManager);
  hubConnection->setRunLoop(loop);
  myView->setMHubConnection(this);
  myView->setTarget(this);
  myView->chatView()->setOwnNick(stringWithWindows1252(mySelf->getNick()));
  hubConnection->pollOnDemand([this] { raiseEvents(); });
  downloadClk =
      loop->addRepeatingTimer(vxHubConnection::kDownloadCheckMs, [this] { checkForDownloads(); });
  setUpUserTable();
  // Set last: until then columnResized() ignores the size changes that the setup itself causes.
  loaded = true;
}

// The order matters: shutDown() first, so that no timer or poll calls into a half-destroyed tab,
// then the connection, and after it the bridge and the user it was given.
macHubConnection::~macHubConnection() {
  shutDown();
  delete hubConnection;
  hubConnection = nullptr;
  delete eventRaiser;
  eventRaiser = nullptr;
  delete mySelf;
  mySelf = nullptr;
  // The rows belong to nickList, which the table view releases.
  delete userView;
  userView = nullptr;
  if (hubName != nullptr) kovFree(hubName);
  NotificationCenter::defaultCenter()->removeObserver(this);
}

void macHubConnection::setUpUserTable() {
  QTableView* table = myView->getUserView();
  nickList = new NickListTableSource(table);
  nickList->setColumns(kColumnIdentifiers, kColumnTitles);
  nickList->setSorter(new userComparitor);
  nickList->sortOnHeaderClicks();
  QObject::connect(table, &QTableView::doubleClicked, this,
                   [this](const QModelIndex&) { browseSelectedUsersFiles(); });
  QObject::connect(table, &QWidget::customContextMenuRequested, this,
                   &macHubConnection::showOperatorMenu);
  QHeaderView* header = table->horizontalHeader();
  for (int column = 0; column < kColumnIdentifiers.size(); column++)
    header->resizeSection(column, kDefaultColumnWidths[column]);
  // Until some tab saved a layout, the columns keep their own widths rather
  // than the store's narrow generic default.
  if (hasSavedTableColumns(kColumnPrefix)) restoreTableColumns(table, kColumnPrefix);
  // Connected after the saved layout was restored, so that restoring does not count as a change by
  // the user.
  QObject::connect(header, &QHeaderView::sectionResized, this, [this] { columnResized(); });
  QObject::connect(header, &QHeaderView::sectionMoved, this, [this] {
    if (loaded && !refreshColumns) saveTableColumns(myView->getUserView(), kColumnPrefix);
  });
  // The rows move with every change of the list, so the filter is applied
  // again after each.
  QLineEdit* filter = myView->userFilterField();
  QObject::connect(filter, &QLineEdit::textChanged, this, [this] { applyUserFilter(); });
  QObject::connect(nickList, &QAbstractItemModel::modelReset, this, [this] { applyUserFilter(); });
  QObject::connect(nickList, &QAbstractItemModel::layoutChanged, this,
                   [this] { applyUserFilter(); });
  // Rows come in only at the end: the rows before keep their state.
  QObject::connect(nickList, &QAbstractItemModel::rowsInserted, this,
                   [this](const QModelIndex&, int first, int) { applyUserFilter(first); });
  QObject::connect(nickList, &QAbstractItemModel::rowsRemoved, this, [this] { applyUserFilter(); });
  NotificationCenter::defaultCenter()->addObserver(this, kRefreshColumnsNotification,
                                                   [this](QObject* sender, const QVariantMap&) {
                                                     // The sending tab already has the new widths.
                                                     if (sender != this)
                                                       refreshColumnsFromSettings();
                                                   });
}

// Starts from a clean state: the address serves as name until the hub tells its own, and the
// flags, the schedule and its timer are reset. Callers that need some of this afterwards save and
// restore it, as reconnect() and reconnectTick() do.
void macHubConnection::connect(const char* address) {
  kovAssert(address != NULL);
  if (hubName != nullptr) kovFree(hubName);
  hubName = copyString(address);
  address_ = address;
  reachedHub = false;
  everReachedHub = false;
  userDropped = false;
  schedule.stop();
  // A timer left from an earlier drop would otherwise break into the new connection.
  if (reconnectClk != 0) loop->cancelTimer(reconnectClk);
  reconnectClk = 0;
  kovAddress remote(address, kDefaultHubPort);
  hubConnection->connect(remote);
  showGatheredChanges();
}

void macHubConnection::disconnect() {
  // Set before the drop, because disconnected() ends in scheduleReconnect(), which gives up when
  // the user asked for the drop.
  userDropped = true;
  hubConnection->disconnect();
  showGatheredChanges();
}

// May be called more than once; the destructor calls it again. The flag is set first because the
// disconnect at the end can raise events, and the handlers that use the controller or the input
// field look at it.
void macHubConnection::shutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  userDropped = true;
  schedule.stop();
  if (reconnectClk != 0) loop->cancelTimer(reconnectClk);
  reconnectClk = 0;
  // Takes away the callback that holds this tab's pointer.
  hubConnection->pollOnDemand(nullptr);
  loop->cancelTimer(downloadClk);
  if (repollClk != 0) loop->cancelTimer(repollClk);
  downloadClk = 0;
  repollClk = 0;
  hubConnection->disconnect();
}

// Connects to address_, which a redirect may have changed. connect() clears everReachedHub, so it
// is put back: without it a failed attempt would end the series, since scheduleReconnect() does
// not retry a hub that was never reached.
void macHubConnection::reconnect() {
  if (shutDown_) return;
  bool reached = everReachedHub;
  // The old connection's drop is no reason to schedule anything.
  if (hubConnection->isConnected()) disconnect();
  // A separate copy, because connect() assigns to address_ and goes on reading its argument
  // afterwards.
  std::string address = address_;
  connect(address.c_str());
  everReachedHub = reached;
}

// The nick lives in three places, the own user, the connection and the chat view, and all three
// must agree before the new login starts.
void macHubConnection::reconnectWithNick(const char* nick) {
  kovAssert(nick != nullptr);
  mySelf->setNick(nick);
  hubConnection->useNick(nick);
  myView->chatView()->setOwnNick(stringWithWinLatinString(nick));
  reconnect();
}

const char* macHubConnection::nick() const { return hubConnection->getNick(); }

void macHubConnection::scheduleReconnect() {
  // An address that has not answered since it was entered is not tried again, and neither is a hub
  // the user left.
  if (userDropped || !everReachedHub) return;
  // A kick is explained to the user, while the refusals below it stay silent.
  if (hubConnection->wasKicked()) {
    tellWhy(vxHubConnection::kKickedNotice);
    return;
  }
  if (!hubConnection->mayReconnectAfterDrop()) return;
  if (!vxPrefs->getBool(vxSettings::reconnectAutomaticallySetting)) return;
  // Starts the wait that secondsLeft() measures, so it comes before the line and the title are
  // made.
  schedule.dropped(monotonicMilliseconds());
  char seconds[16];
  snprintf(seconds, sizeof seconds, "%d", schedule.secondsLeft(monotonicMilliseconds()));
  std::string line = std::string("*** Reconnecting in ") + seconds + " s";
  myView->postMessage(line.c_str());
  showCountdown();
  if (reconnectClk != 0) loop->cancelTimer(reconnectClk);
  reconnectClk = loop->addRepeatingTimer(
      static_cast<int>(vxReconnectSchedule::millisecondsPerSecond()), [this] { reconnectTick(); });
}

void macHubConnection::showCountdown() {
  int left = schedule.secondsLeft(monotonicMilliseconds());
  controller->setTitle(QString("Reconnecting in %1 s").arg(left), this);
}

// Runs once a second. Until the schedule is due it just renews the title; then it stops its own
// timer and makes one attempt. If that fails, the drop comes back through scheduleReconnect(),
// which starts a new timer.
void macHubConnection::reconnectTick() {
  if (!schedule.due(monotonicMilliseconds())) {
    showCountdown();
    return;
  }
  loop->cancelTimer(reconnectClk);
  reconnectClk = 0;
  schedule.attemptStarted();
  std::string line = "*** Reconnecting to " + address_;
  myView->postMessage(line.c_str());
  controller->setTitle(stringWithWinLatinString(address_.c_str()), this);
  // The attempt keeps the schedule's count: connect() would start it over.
  vxReconnectSchedule kept = schedule;
  reconnect();
  schedule = kept;
}

// One poll: events first, then the gathered list changes in one go, then another poll if commands
// or rows are left over.
void macHubConnection::raiseEvents() {
  int64_t started = monotonicMilliseconds();
  hubConnection->raiseEvent();
  // The list may use what the events left of the slice, but gets at least kMinShowMs. Even when
  // raiseEvent() alone outlasted kPollSliceMs, some rows are still shown and the list moves on.
  pollSliceEnds = std::max(started + kPollSliceMs, monotonicMilliseconds() + kMinShowMs);
  // Logged in (our nick is in the list): the next drop waits 10 s again.
  if (schedule.attempt() > 0 && hubConnection->isOnline(hubConnection->getNick()))
    schedule.connected();
  showGatheredChanges();
  if (hubConnection->hasPendingCommands() || nickListDirty) pollAgainSoon();
}

void macHubConnection::pollAgainSoon() {
  // One follow-up poll at a time is enough, and none may start after shutDown().
  if (repollClk != 0 || shutDown_) return;
  // A millisecond lets the window's own events in between.
  repollClk = loop->addOneShotTimer(1, [this] {
    // Cleared before the poll, or pollAgainSoon() would take the fired timer for a waiting one and
    // order no further poll.
    repollClk = 0;
    raiseEvents();
  });
}

void macHubConnection::checkForDownloads() { hubConnection->checkForDownloads(); }

void macHubConnection::search(vxSearchQuery* query) { hubConnection->search(query); }

bool macHubConnection::isConnected() const { return hubConnection->isConnected(); }

bool macHubConnection::isOnline(const char* nick) { return hubConnection->isOnline(nick); }

void macHubConnection::requestConnection(const char* nick) {
  if (isOnline(nick)) hubConnection->requestConnection(nick);
}

void macHubConnection::browseUsersFiles(const char* nick) { hubConnection->browseUsersFiles(nick); }

// The first selected row, or null. The list of the selection is deleted here; the row still
// belongs to nickList, so the pointer holds only until the next change of the user list.
kovDatum* macHubConnection::selectedRow() {
  kovLinkedList* selected = nickList->selectedItems();
  kovDatum* row = selected->length() > 0 ? static_cast<kovDatum*>(selected->get(0)) : nullptr;
  delete selected;
  return row;
}

// Returns a copy for the caller to free, or null with nothing selected.
char* macHubConnection::selectedUser() {
  kovDatum* row = selectedRow();
  return row != nullptr ? copyString(row->column(0)) : nullptr;
}

void macHubConnection::browseSelectedUsersFiles() {
  if (kovDatum* row = selectedRow()) browseUsersFiles(row->column(0));
}

void macHubConnection::kickSelectedUser() {
  if (kovDatum* row = selectedRow()) hubConnection->kickUser(row->column(0));
}

void macHubConnection::redirectSelectedUser() {
  if (kovDatum* row = selectedRow()) controller->runRedirectSheet(this, row->column(0));
}

void macHubConnection::redirectUser(const char* nick, const char* address, const char* reason) {
  hubConnection->redirectUser(nick, address, reason);
}

// A null password means that none was given. It goes through disconnect(), so it counts as the
// user's own drop and no reconnect follows.
void macHubConnection::enteredPassword(const char* password) {
  if (password == nullptr) {
    disconnect();
    return;
  }
  hubConnection->enteredPassword(password);
}

void macHubConnection::myInfoDidChange(const vxUser* source) {
  mySelf->copyInfo(source);
  hubConnection->myInfoDidChange(mySelf);
  showGatheredChanges();
}

// The text belongs to the tab and is freed by the next connect() or learnedName(), so callers must
// not keep the pointer.
const char* macHubConnection::name() const { return hubName != nullptr ? hubName : "Unconnected"; }

char* macHubConnection::remoteAddress() {
  return isConnected() ? hubConnection->remoteAddress(true) : nullptr;
}

char* macHubConnection::localAddress() {
  return isConnected() ? hubConnection->localAddress(true) : nullptr;
}

// Counts the rows shown so far, not the hub's whole list, and uses the running total sharedShown
// instead of adding up the rows. One row gives "1 user sharing", none gives "0 users sharing".
QString macHubConnection::statusString() {
  WinLatinBytes size(formatBytes(sharedShown));
  int count = nickList->rowCount();
  return QString::number(count) + (count == 1 ? " user sharing " : " users sharing ") +
         stringWithWinLatinString(size);
}

// Events.

// A redirect connects the same tab again: what the drop disabled comes back.
void macHubConnection::connected() {
  printf("Connected\n");
  // reachedHub lasts for this connection and picks the wording after a drop; everReachedHub
  // survives the drop and permits a retry.
  reachedHub = true;
  everReachedHub = true;
  controller->setTabToolTip(stringWithWinLatinString(address_.c_str()), this);
  if (!shutDown_) myView->chatView()->inputField()->setEnabled(true);
}

void macHubConnection::disconnected() {
  // Changes gathered before the drop concern rows that are about to go, so they are forgotten
  // first.
  nickListDirty = false;
  sortWhenShown = false;
  rowsChanged = false;
  removeAllRows();
  if (shutDown_) return;
  controller->statusDidChange(this);
  controller->setTitle("Disconnected", this);
  // A connection that the core dropped says where it went and why.
  if (const char* reason = hubConnection->getDropReason())
    tellWhy((reachedHub ? "Disconnected from " : "Could not connect to ") + address_ + ": " +
            reason);
  // Cleared after the message above, which needs it to choose between "Disconnected from" and
  // "Could not connect to".
  reachedHub = false;
  // Typing would go nowhere until the tab is connected again.
  myView->chatView()->inputField()->setEnabled(false);
  // After a redirect the tab takes over the new address and schedules nothing.
  if (const char* target = hubConnection->getRedirectTarget()) {
    address_ = target;
    controller->setTitle(stringWithWinLatinString(target), this);
    return;
  }
  scheduleReconnect();
}

void macHubConnection::tellWhy(const std::string& why) {
  myView->postMessage(("*** " + why).c_str());
  controller->setTabToolTip(stringWithWinLatinString(why.c_str()), this);
}

void macHubConnection::learnedName(const char* name) {
  if (hubName != nullptr) kovFree(hubName);
  hubName = copyString(name);
  if (!shutDown_) controller->setTitle(stringWithWindows1252(hubName), this);
}

// Only notes the change: many updates within one poll cost a single walk, and applyNickList() asks
// the connection for the users itself.
void macHubConnection::nickListUpdate(vxUserTable* users) { nickListDirty = true; }

void macHubConnection::nameUpdate(vxUser* user) {
  // A user the list has not shown yet gets its row, with this information,
  // when the gathered arrivals are shown.
  if (!userView->contains(user->getNick())) return;
  kovDatum* row = static_cast<kovDatum*>(userView->get(user->getNick()));
  // The difference must be taken while the row still holds the old size. A user going from 500 to
  // 700 bytes adds 200; after updateRow() the old value could no longer be subtracted.
  sharedShown += user->getSharedBytes() - row->int64Val("size");
  user->updateRow(row);
  rowsChanged = true;
}

void macHubConnection::chatMessage(vxMessage* message) {
  const char* line = message->getArg(0);
  // Our own lines come back from the hub, so they are logged here as well.
  logChatLine(name(), line, time(nullptr));
  bool mentioned = myView->chatView()->postMessage(line);
  if (!mentioned || shutDown_ || controller->host() == nullptr) return;
  QWidget* window = myView->window();
  // The user is already looking at this window, so no notice is needed.
  if (window != nullptr && window->isActiveWindow()) return;
  controller->host()->mentioned(stringWithWindows1252(name()), stringWithWindows1252(line));
}

// Argument 1 is the sender's nick and argument 2 the line. It is logged before the host is asked
// for, so it is kept even with no host.
void macHubConnection::privateMessage(vxMessage* message) {
  logPrivateLine(name(), message->getArg(1), message->getArg(2), time(nullptr));
  if (controller->host() == nullptr) return;
  controller->host()->privateMessage(message->getArg(2), message->getArg(1), hubConnection);
}

void macHubConnection::getPass(const char* name) {
  if (!shutDown_) controller->getPassword(this);
}

void macHubConnection::gainedOpStatus() {
  operatorMenuShown = true;
  // This policy makes the table emit customContextMenuRequested, which leads to
  // showOperatorMenu().
  myView->getUserView()->setContextMenuPolicy(Qt::CustomContextMenu);
}

void macHubConnection::lostOpStatus() {
  operatorMenuShown = false;
  myView->getUserView()->setContextMenuPolicy(Qt::NoContextMenu);
}

void macHubConnection::hubNotice(const char* text) {
  if (shutDown_) return;
  char* line = concat("*** ", text);
  myView->postMessage(line);
  kovFree(line);
}

void macHubConnection::chatViewMessageEntered(ChatView* view, const QString& text) {
  // The hub echoes our own line; it is not added here.
  WinLatinBytes line = lossyWindows1252(text);
  hubConnection->sendChat(line);
}

void macHubConnection::chatViewNickClicked(ChatView* view, const QStringList& candidates) {
  QByteArray nick = onlineNick(candidates);
  if (!nick.isEmpty()) selectUser(nick);
}

void macHubConnection::chatViewNickDoubleClicked(ChatView* view, const QStringList& candidates) {
  QByteArray nick = onlineNick(candidates);
  if (nick.isEmpty() || controller->host() == nullptr) return;
  selectUser(nick);
  // The null text opens the conversation without adding a line to it.
  controller->host()->privateMessage(nullptr, nick.constData(), hubConnection);
}

// Returns the first candidate that has a row, in the given order, or an empty array. A user whose
// row is still waiting for a later slice is not found yet.
QByteArray macHubConnection::onlineNick(const QStringList& candidates) {
  for (const QString& candidate : candidates) {
    WinLatinBytes nick = lossyWindows1252(candidate);
    if (userView->contains(nick.get())) return QByteArray(nick.get());
  }
  return QByteArray();
}

bool macHubConnection::selectUser(const QByteArray& nick) {
  QTableView* table = myView->getUserView();
  kovLinkedList* rows = nickList->getLinkedList();
  int row = 0;
  for (kovLinkedList::Node* node = rows->firstNode(); node != rows->sentinel();
       node = node->next, row++) {
    if (nick != static_cast<kovDatum*>(node->value)->column(0)) continue;
    // A row the filter hides would be selected out of sight.
    if (table->isRowHidden(row)) myView->userFilterField()->clear();
    // Clearing the filter has already run applyUserFilter() through textChanged, so the row is
    // visible by now. Hiding and showing do not move rows, so the number still fits.
    table->selectRow(row);
    table->scrollTo(nickList->index(row, 0));
    return true;
  }
  return false;
}

// Walks the list once (a row by number would walk it each time); with no
// filter and nothing hidden there is nothing to do.
void macHubConnection::applyUserFilter(int first) {
  QString filter = myView->userFilterField()->text().trimmed();
  if (filter.isEmpty() && !filterHidesRows) return;
  QTableView* table = myView->getUserView();
  kovLinkedList* rows = nickList->getLinkedList();
  int row = first;
  // A walk that starts further down says nothing about the rows before it, so it must not reset
  // the flag.
  if (first == 0) filterHidesRows = false;
  // The first row to look at, found from the end, where new rows are.
  kovLinkedList::Node* from = rows->sentinel();
  // Steps back from the end: with 10 rows and first at 8 it takes two steps and stops at row 8. If
  // first equals the length, it stays on the sentinel and the loop below does nothing.
  for (int k = rows->length(); k > first; k--) from = from->prev;
  for (kovLinkedList::Node* node = from; node != rows->sentinel(); node = node->next, row++) {
    bool shown =
        filter.isEmpty() || stringWithWindows1252(static_cast<kovDatum*>(node->value)->column(0))
                                .contains(filter, Qt::CaseInsensitive);
    // True when the row's state is the wrong one, hidden but wanted or visible but filtered out;
    // rows already right are not touched.
    if (table->isRowHidden(row) == shown) table->setRowHidden(row, !shown);
    if (!shown) filterHidesRows = true;
  }
}

// The user list.

void macHubConnection::showGatheredChanges() {
  if (nickListDirty) {
    // Cleared before the call, because applyNickList() sets it again when work is left for the
    // next slice.
    nickListDirty = false;
    applyNickList();
  }
  if (rowsChanged) {
    rowsChanged = false;
    nickList->allRowsChanged();
    if (!shutDown_) controller->statusDidChange(this);
  }
}

// Shows as much of the user list as the slice allows and decides when to sort it. The first list
// is sorted only when it is complete, so a list spread over several slices is sorted once.
void macHubConnection::applyNickList() {
  int shownBefore = nickList->rowCount();
  // Outside a poll (a connect, a disconnect) the slice is a fresh one.
  int64_t sliceEnds = std::max(pollSliceEnds, monotonicMilliseconds() + kMinShowMs);
  bool whole = fastNickListUpdate(hubConnection->getUsers(), sliceEnds);
  if (!whole) nickListDirty = true;
  // The list that arrives after login is shown sorted by name, once all of
  // it is shown; later arrivals are appended until the user sorts again.
  if (wasFirstNickList && nickList->rowCount() > shownBefore + 1) sortWhenShown = true;
  // After a slice that made many rows, the sort gets the next slice.
  if (sortWhenShown && whole && nickList->rowCount() - shownBefore > kRowsSortedAlong)
    nickListDirty = true;
  // The first list means at least two rows arriving together: going from 0 rows to 1 does not ask
  // for the sort, from 0 to 2 does. A flag set just above puts the sort off to the next pass,
  // which then adds few rows or none.
  if (sortWhenShown && whole && !nickListDirty) {
    nickList->sortByColumn(0, true);
    wasFirstNickList = false;
    sortWhenShown = false;
  }
  if (!shutDown_) controller->statusDidChange(this);
}

// Brings the rows in line with the users: makes rows for new users until the slice ends, then
// drops the rows of those who left. Returns false if users without a row remain.
bool macHubConnection::fastNickListUpdate(vxUserTable* users, int64_t sliceEnds) {
  kovLinkedList arrived;
  bool whole = true;
  // The users the last walk passed all had rows; with nobody gone since,
  // they still have, and the walk goes on after them.
  int skip = users->removalCount() == walkRemovals ? usersWalked : 0;
  int index = 0;
  for (vxUser* user : *users) {
    if (index >= skip && !userView->contains(user->getNick())) {
      // The clock is read once per 256 new rows, so a slice can run over by that many.
      if ((arrived.length() & 255) == 0 && monotonicMilliseconds() >= sliceEnds) {
        whole = false;
        break;
      }
      kovDatum* row = user->makeRow();
      sharedShown += user->getSharedBytes();
      userView->put(user->getNick(), row);
      arrived.append(row);
    }
    index++;
  }
  // After a break this is the index of the first user left out. If an empty list stops at 512
  // rows, usersWalked is 512 and the next walk starts looking at user 512. A removal in between
  // shifts the indexes, so the walk then starts at 0 again.
  usersWalked = index;
  walkRemovals = users->removalCount();
  // Rows go only when users went.
  QSet<kovDatum*> departed;
  if (users->removalCount() != departuresChecked) {
    departuresChecked = users->removalCount();
    kovHashTable::Enumerator rows(userView);
    while (rows.hasNext()) {
      kovDatum* row = static_cast<kovDatum*>(rows.next());
      if (users->contains(rows.currentKey())) continue;
      // Takes off the size the row holds, which is the amount that it last contributed to the
      // total.
      sharedShown -= row->int64Val("size");
      departed.insert(row);
      rows.remove();
    }
  }
  nickList->removeRows(departed);
  nickList->appendRows(&arrived);
  // Deleted only after nickList has let go of them, since removing rows makes the view and the
  // filter look at the list.
  for (kovDatum* row : departed) delete row;
  return whole;
}

// userView points to the same rows as the list, so it is replaced as soon as they are deleted, and
// the view is told last, when both are empty. The counters are reset even without rows, so that
// the next walk begins at the first user.
void macHubConnection::removeAllRows() {
  usersWalked = 0;
  sharedShown = 0;
  kovLinkedList* rows = nickList->getLinkedList();
  if (rows->length() == 0) return;
  for (void* value : kovValues(rows)) delete static_cast<kovDatum*>(value);
  rows->clear();
  delete userView;
  userView = new kovHashTable(kRowBuckets);
  nickList->refresh();
}

// Columns shared by every hub tab.

void macHubConnection::columnResized() {
  // Without the second check, tabs taking over a layout would save it and notify each other in
  // turn.
  if (!loaded || refreshColumns) return;
  saveTableColumns(myView->getUserView(), kColumnPrefix);
  NotificationCenter::defaultCenter()->post(kRefreshColumnsNotification, this);
}

void macHubConnection::refreshColumnsFromSettings() {
  // Marks the size changes made by the restore as not coming from the user.
  refreshColumns = true;
  restoreTableColumns(myView->getUserView(), kColumnPrefix);
  refreshColumns = false;
}

void macHubConnection::showOperatorMenu(const QPoint& position) {
  if (!operatorMenuShown) return;
  QTableView* table = myView->getUserView();
  QModelIndex clicked = table->indexAt(position);
  // A click on an unselected row selects it first, so that the menu's actions, which work on the
  // selection, meet the row under the pointer. A click within the selection leaves it as it is.
  if (clicked.isValid() && !table->selectionModel()->isRowSelected(clicked.row(), QModelIndex()))
    table->selectRow(clicked.row());
  controller->opMenu()->popup(table->viewport()->mapToGlobal(position));
}
