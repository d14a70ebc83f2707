/*
 * Ties one hub session to its view: session events change the chat, the title and the user table,
 * and clicks, menu picks and typed lines go back to the hub connection. Arrivals and changed user
 * details are noted in flags, and showGatheredChanges later passes them to the table in one go. A
 * shown user has one kovDatum row, which nickList holds for display and userView finds by nick, so
 * both must change together, along with the running total sharedShown. Connecting and
 * disconnecting can happen outside a poll, so those methods call showGatheredChanges themselves.
 */
#include "HubTab.h"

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
#include "NickListTableSource.h"
#include "NotificationCenter.h"
#include "ShellGlobals.h"
#include "WinLatinStrings.h"
#include "brdgHubConnection.h"
#include "kovAlloc.h"
#include "ChatView.h"
#include "kovDatum.h"
#include "kovHashTable.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "userComparitor.h"
#include "vxChatLog.h"
#include "vxHubAddress.h"
#include "vxHubConnection.h"
#include "vxHubSessions.h"
#include "vxLog.h"
#include "vxMessage.h"
#include "vxUser.h"
#include "vxUserTable.h"

namespace {

constexpr int kRowBuckets = 128;
// A poll the tab asks for again lets the window's own events in between.
constexpr int kRepollDelayMs = 1;
// Raised before it is used, so the first tab gets 1 and 0 stays free.
quint64 lastSerial = 0;

// One width for each entry of kColumnIdentifiers, in the same order. setUpUserTable indexes this
// array by that list's size, so a new column needs a width here too.
const int kDefaultColumnWidths[] = {96, 72, 110, 90, 64};

// Column 0 holds the nick; selection, filtering and kicking all read it through column(0).
const QList<int> kColumnIdentifiers = {0, 1, 2, 3, 4};
const QStringList kColumnTitles = {"Name", "Shared", "Description", "Email", "Speed"};

}  // namespace

// The session is opened with the bridge that carries its events back here, and only after the
// pointers are checked. The table is set up last because it needs the view.
HubTab::HubTab(HubView* view, const vxUser* ownUser, vxHubSessions* hubSessions,
               HubController* owner)
    : QObject(nullptr),
      eventRaiser(new brdgHubConnection(this)),
      sessions(hubSessions),
      session(nullptr),
      controller(owner),
      myView(view),
      userView(new kovHashTable(kRowBuckets)),
      serial_(++lastSerial) {
  kovAssert(view != NULL && ownUser != NULL && owner != NULL && hubSessions != NULL);
  session = sessions->open(eventRaiser);
  session->setRepollDelayMs(kRepollDelayMs);
  myView->setHubTab(this);
  myView->setTarget(this);
  myView->chatView()->setOwnNick(stringWithWindows1252(ownUser->getNick()));
  setUpUserTable();
  loaded = true;
}

// The order matters: the session is closed while the bridge it was opened with still exists, and
// the bridge is deleted after that. Deleting userView drops only the lookup by nick, not the rows.
HubTab::~HubTab() {
  shutDown();
  sessions->close(session);
  session = nullptr;
  delete eventRaiser;
  eventRaiser = nullptr;
  // The rows belong to nickList, which the table view releases.
  delete userView;
  userView = nullptr;
  if (hubName != nullptr) kovFree(hubName);
  // The observer's lambda holds this tab's pointer, so it must not outlive the tab.
  NotificationCenter::defaultCenter()->removeObserver(this);
}

void HubTab::setUpUserTable() {
  QTableView* table = myView->getUserView();
  nickList = new NickListTableSource(table);
  nickList->setColumns(kColumnIdentifiers, kColumnTitles);
  nickList->setSorter(new userComparitor);
  nickList->sortOnHeaderClicks();
  // QObject:: is spelled out because HubTab's own connect(const vxHubAddress&) hides the inherited
  // one. The clicked index is ignored: the action goes by the selection.
  QObject::connect(table, &QTableView::doubleClicked, this,
                   [this](const QModelIndex&) { browseSelectedUsersFiles(); });
  QObject::connect(table, &QWidget::customContextMenuRequested, this, &HubTab::showOperatorMenu);
  QHeaderView* header = table->horizontalHeader();
  for (int column = 0; column < kColumnIdentifiers.size(); column++)
    header->resizeSection(column, kDefaultColumnWidths[column]);
  // Until some tab saved a layout, the columns keep their own widths rather
  // than the store's narrow generic default.
  if (hasSavedTableColumns(kColumnPrefix)) restoreTableColumns(table, kColumnPrefix);
  // Connected only after the widths are set, so that setup is not taken for a resize by the user
  // and saved or announced to the other tabs.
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
  // The tab that posts the change already shows the new widths, so it skips its own notification.
  NotificationCenter::defaultCenter()->addObserver(this, kRefreshColumnsNotification,
                                                   [this](QObject* sender, const QVariantMap&) {
                                                     if (sender != this)
                                                       refreshColumnsFromSettings();
                                                   });
}

// Events raised while connecting only set flags, so they are shown here rather than left for the
// next poll.
void HubTab::connect(const vxHubAddress& address) {
  session->connect(address);
  showGatheredChanges();
}

void HubTab::disconnect() {
  session->disconnect();
  showGatheredChanges();
}

void HubTab::shutDown() { session->shutDown(); }

void HubTab::reconnectWithNick(const char* nick) {
  kovAssert(nick != nullptr);
  myView->chatView()->setOwnNick(stringWithWinLatinString(nick));
  session->reconnect(nick);
  showGatheredChanges();
}

const char* HubTab::nick() const { return session->hub()->getNick(); }

// The slice ends at the later of two times. A poll started at 1000 whose dispatch ends at 1010 may
// make rows until 1025; if dispatch ran until 1040, rows still get until 1045, so a busy hub
// cannot starve the list.
void HubTab::polled(int64_t startedMs) {
  pollSliceEnds = std::max(startedMs + kPollSliceMs, monotonicMilliseconds() + kMinShowMs);
  showGatheredChanges();
  // showGatheredChanges clears this flag, so if it is set now, applyNickList left rows or the sort
  // for another slice.
  if (nickListDirty) session->pollAgainSoon();
}

void HubTab::search(vxSearchQuery* query) { session->hub()->search(query); }

bool HubTab::isConnected() const { return session->hub()->isConnected(); }

bool HubTab::isOnline(const char* nick) { return session->hub()->isOnline(nick); }

void HubTab::requestConnection(const char* nick) {
  if (isOnline(nick)) session->hub()->requestConnection(nick);
}

void HubTab::browseUsersFiles(const char* nick) { session->hub()->browseUsersFiles(nick); }

// The list from selectedItems is the caller's to delete, but its rows still belong to the table.
// The returned row is good only until the user leaves or the list is emptied, so use it at once or
// copy from it.
kovDatum* HubTab::selectedRow() {
  kovLinkedList* selected = nickList->selectedItems();
  kovDatum* row = selected->length() > 0 ? static_cast<kovDatum*>(selected->get(0)) : nullptr;
  delete selected;
  return row;
}

// A copy, since the row may be deleted at the next list update; the caller frees it.
char* HubTab::selectedUser() {
  kovDatum* row = selectedRow();
  return row != nullptr ? copyString(row->column(0)) : nullptr;
}

void HubTab::browseSelectedUsersFiles() {
  if (kovDatum* row = selectedRow()) browseUsersFiles(row->column(0));
}

void HubTab::kickSelectedUser() {
  if (kovDatum* row = selectedRow()) session->hub()->kickUser(row->column(0));
}

void HubTab::redirectSelectedUser() {
  if (kovDatum* row = selectedRow()) controller->runRedirectSheet(this, row->column(0));
}

void HubTab::redirectUser(const char* nick, const char* address, const char* reason) {
  session->hub()->redirectUser(nick, address, reason);
}

// The null case drops the connection outside a poll, so its effects on the list are shown right
// away.
void HubTab::enteredPassword(const char* password) {
  session->enteredPassword(password);
  if (password == nullptr) showGatheredChanges();
}

void HubTab::myInfoDidChange(const vxUser* source) {
  session->myInfoDidChange(source);
  showGatheredChanges();
}

const char* HubTab::name() const { return hubName != nullptr ? hubName : "Unconnected"; }

char* HubTab::remoteAddress() {
  return isConnected() ? session->hub()->remoteAddress(true) : nullptr;
}

char* HubTab::localAddress() {
  return isConnected() ? session->hub()->localAddress(true) : nullptr;
}

// Counts every row, including those the filter hides, and uses the running total instead of adding
// up the rows. One user gives "1 user sharing", none gives "0 users sharing".
QString HubTab::statusString() {
  WinLatinBytes size(formatBytes(sharedShown));
  int count = nickList->rowCount();
  return QString::number(count) + (count == 1 ? " user sharing " : " users sharing ") +
         stringWithWinLatinString(size);
}

// Events.

// The name is the address until the hub names itself, at every connect.
void HubTab::connecting() {
  if (hubName != nullptr) kovFree(hubName);
  hubName = copyString(address().text().c_str());
}

// A redirect connects the same tab again: what the drop disabled comes back.
void HubTab::connected() {
  vxLog(vxLogLevel::debug, "Connected");
  controller->setTabToolTip(addressToolTip(), this);
  if (!session->isShutDown()) myView->chatView()->inputField()->setEnabled(true);
}

// Pending list work is dropped first, because it concerns users of a connection that is gone. The
// rows are removed even after a shutdown, but the controller and the chat are then left alone.
void HubTab::disconnected(const vxHubSession::Drop& drop) {
  nickListDirty = false;
  sortWhenShown = false;
  rowsChanged = false;
  removeAllRows();
  if (session->isShutDown()) return;
  controller->statusDidChange(this);
  controller->setTitle("Disconnected", this);
  // A connection that the core dropped says where it went and why.
  if (drop.reason != nullptr)
    tellWhy((drop.reachedHub ? "Disconnected from " : "Could not connect to ") + address().text() +
            ": " + drop.reason);
  // Typing would go nowhere until the tab is connected again.
  myView->chatView()->inputField()->setEnabled(false);
}

void HubTab::redirected() {
  controller->setTitle(stringWithWinLatinString(address().text().c_str()), this);
}

// The chat gets a single line; the seconds left appear only in the title, which each countdown
// event rewrites.
void HubTab::reconnectScheduled(int seconds) {
  myView->postMessage(("*** Reconnecting in " + std::to_string(seconds) + " s").c_str());
  reconnectCountdown(seconds);
}

void HubTab::reconnectCountdown(int secondsLeft) {
  controller->setTitle(QString("Reconnecting in %1 s").arg(secondsLeft), this);
}

void HubTab::reconnecting() {
  std::string shown = address().text();
  myView->postMessage(("*** Reconnecting to " + shown).c_str());
  controller->setTitle(stringWithWinLatinString(shown.c_str()), this);
}

void HubTab::notReconnecting(vxHubSession::NoRetry why) {
  if (why == vxHubSession::NoRetry::kicked) tellWhy(vxHubConnection::kKickedNotice);
}

void HubTab::hubKeyprintChanged(const char* remembered, const char* offered) {
  if (!session->isShutDown()) controller->askToAcceptKeyprint(this, remembered, offered);
}

void HubTab::acceptChangedKeyprint() {
  // Copied before accepting, so that the message names the certificate that was on offer whatever
  // the session holds afterwards.
  std::string offered = session->offeredKeyprint();
  if (!session->acceptChangedKeyprint()) return;
  myView->postMessage(("*** Accepted the hub's new certificate " + offered).c_str());
  showGatheredChanges();
}

QString HubTab::addressToolTip() const {
  QString tip = stringWithWinLatinString(address().text().c_str());
  if (address().isTls() && !hubKeyprint().empty())
    tip += "\nKeyprint: " + QString::fromLatin1(hubKeyprint().c_str());
  return tip;
}

// The reason replaces the address in the tooltip until connected() puts the address back.
void HubTab::tellWhy(const std::string& why) {
  myView->postMessage(("*** " + why).c_str());
  controller->setTabToolTip(stringWithWinLatinString(why.c_str()), this);
}

void HubTab::learnedName(const char* name) {
  if (hubName != nullptr) kovFree(hubName);
  hubName = copyString(name);
  if (!session->isShutDown()) controller->setTitle(stringWithWindows1252(hubName), this);
}

// Only marks the list: however many updates a poll brings, applyNickList runs once and reads the
// users from the hub itself.
void HubTab::nickListUpdate(vxUserTable* users) { nickListDirty = true; }

void HubTab::nameUpdate(vxUser* user) {
  // A user the list has not shown yet gets its row, with this information,
  // when the gathered arrivals are shown.
  if (!userView->contains(user->getNick())) return;
  kovDatum* row = static_cast<kovDatum*>(userView->get(user->getNick()));
  // Adds only the difference, and must come before updateRow overwrites the old size. A row at 100
  // bytes whose user now shares 150 adds 50 to the total.
  sharedShown += user->getSharedBytes() - row->int64Val("size");
  user->updateRow(row);
  rowsChanged = true;
}

// Every line is logged and posted, but the host hears of a mention only when this tab's window is
// not the active one.
void HubTab::chatMessage(vxMessage* message) {
  const char* line = message->getArg(0);
  // Our own lines come back from the hub, so they are logged here as well.
  logChatLine(name(), line, time(nullptr));
  bool mentioned = myView->chatView()->postMessage(line);
  if (!mentioned || session->isShutDown() || controller->host() == nullptr) return;
  QWidget* window = myView->window();
  if (window != nullptr && window->isActiveWindow()) return;
  controller->host()->mentioned(stringWithWindows1252(name()), stringWithWindows1252(line));
}

void HubTab::privateMessage(vxMessage* message) {
  logPrivateLine(name(), message->getArg(1), message->getArg(2), time(nullptr));
  if (controller->host() == nullptr) return;
  // The host takes the text before the nick, the reverse of the order used for the log.
  controller->host()->privateMessage(message->getArg(2), message->getArg(1), session->hub());
}

void HubTab::getPass(const char* name) {
  if (!session->isShutDown()) controller->getPassword(this);
}

// Qt emits customContextMenuRequested only under this policy, so the policy and the flag must
// change together, here and in lostOpStatus.
void HubTab::gainedOpStatus() {
  operatorMenuShown = true;
  myView->getUserView()->setContextMenuPolicy(Qt::CustomContextMenu);
}

void HubTab::lostOpStatus() {
  operatorMenuShown = false;
  myView->getUserView()->setContextMenuPolicy(Qt::NoContextMenu);
}

void HubTab::hubNotice(const char* text) {
  if (session->isShutDown()) return;
  char* line = concat("*** ", text);
  myView->postMessage(line);
  kovFree(line);
}

void HubTab::chatViewMessageEntered(ChatView* view, const QString& text) {
  // The hub echoes our own line; it is not added here.
  WinLatinBytes line = lossyWindows1252(text);
  session->hub()->sendChat(line);
}

void HubTab::chatViewNickClicked(ChatView* view, const QStringList& candidates) {
  QByteArray nick = onlineNick(candidates);
  if (!nick.isEmpty()) selectUser(nick);
}

void HubTab::chatViewNickDoubleClicked(ChatView* view, const QStringList& candidates) {
  QByteArray nick = onlineNick(candidates);
  if (nick.isEmpty() || controller->host() == nullptr) return;
  selectUser(nick);
  // Null stands where the message text would be: the conversation opens without one.
  controller->host()->privateMessage(nullptr, nick.constData(), session->hub());
}

// Online here means having a row in userView, so a user whose row is still waiting for a later
// slice is not found. The earliest matching candidate wins, and the result is a copy because the
// converted bytes end with each loop pass.
QByteArray HubTab::onlineNick(const QStringList& candidates) {
  for (const QString& candidate : candidates) {
    WinLatinBytes nick = lossyWindows1252(candidate);
    if (userView->contains(nick.get())) return QByteArray(nick.get());
  }
  return QByteArray();
}

bool HubTab::selectUser(const QByteArray& nick) {
  QTableView* table = myView->getUserView();
  kovLinkedList* rows = nickList->getLinkedList();
  int row = 0;
  for (kovLinkedList::Node* node = rows->firstNode(); node != rows->sentinel();
       node = node->next, row++) {
    // An exact comparison of bytes, case included, unlike the filter's.
    if (nick != static_cast<kovDatum*>(node->value)->column(0)) continue;
    // A row the filter hides would be selected out of sight.
    if (table->isRowHidden(row)) myView->userFilterField()->clear();
    // If the filter was cleared, its textChanged signal has already run applyUserFilter, so the
    // row is visible by now.
    table->selectRow(row);
    table->scrollTo(nickList->index(row, 0));
    return true;
  }
  return false;
}

// Walks the list once (a row by number would walk it each time); with no
// filter and nothing hidden there is nothing to do.
void HubTab::applyUserFilter(int first) {
  // A filter of nothing but spaces counts as empty.
  QString filter = myView->userFilterField()->text().trimmed();
  if (filter.isEmpty() && !filterHidesRows) return;
  QTableView* table = myView->getUserView();
  kovLinkedList* rows = nickList->getLinkedList();
  int row = first;
  if (first == 0) filterHidesRows = false;
  // The first row to look at, found from the end, where new rows are.
  kovLinkedList::Node* from = rows->sentinel();
  // Each step back from the sentinel passes one row. With 10 rows and first = 7 it takes three
  // steps and stops at row 7.
  for (int k = rows->length(); k > first; k--) from = from->prev;
  for (kovLinkedList::Node* node = from; node != rows->sentinel(); node = node->next, row++) {
    bool shown =
        filter.isEmpty() || stringWithWindows1252(static_cast<kovDatum*>(node->value)->column(0))
                                .contains(filter, Qt::CaseInsensitive);
    // Equal values mean the row's state is wrong, so the table is touched only for rows that
    // really change. The flag below is reset only by a full pass, since a partial one knows
    // nothing about the rows before it.
    if (table->isRowHidden(row) == shown) table->setRowHidden(row, !shown);
    if (!shown) filterHidesRows = true;
  }
}

// The user list.

void HubTab::showGatheredChanges() {
  if (nickListDirty) {
    // Cleared before the call, because applyNickList sets it again when work is left over.
    nickListDirty = false;
    applyNickList();
  }
  if (rowsChanged) {
    rowsChanged = false;
    nickList->allRowsChanged();
    if (!session->isShutDown()) controller->statusDidChange(this);
  }
}

// Makes one slice of rows and decides when the first list is sorted. An increase of one row does
// not count as that list; two or more do.
void HubTab::applyNickList() {
  int shownBefore = nickList->rowCount();
  // Outside a poll (a connect, a disconnect) the slice is a fresh one.
  int64_t sliceEnds = std::max(pollSliceEnds, monotonicMilliseconds() + kMinShowMs);
  bool whole = fastNickListUpdate(session->hub()->getUsers(), sliceEnds);
  if (!whole) nickListDirty = true;
  // The list that arrives after login is shown sorted by name, once all of
  // it is shown; later arrivals are appended until the user sorts again.
  if (wasFirstNickList && nickList->rowCount() > shownBefore + 1) sortWhenShown = true;
  // After a slice that made many rows, the sort gets the next slice.
  if (sortWhenShown && whole && nickList->rowCount() - shownBefore > kRowsSortedAlong)
    nickListDirty = true;
  // Say 5500 users log in and the first slice makes 3000 rows. The second makes the other 2500,
  // which is over kRowsSortedAlong, so the sort waits for a third slice that has no rows to make.
  // With 2000 or fewer in the second slice, it is sorted there. Nothing sets wasFirstNickList
  // again, so this happens once per tab.
  if (sortWhenShown && whole && !nickListDirty) {
    nickList->sortByColumn(0, true);
    wasFirstNickList = false;
    sortWhenShown = false;
  }
  if (!session->isShutDown()) controller->statusDidChange(this);
}

// Finds arrivals by walking the hub's users and departures by walking the rows, then tells the
// table about both. The clock is read before the first new row and again after every 256, as
// reading it for each row would be wasteful.
bool HubTab::fastNickListUpdate(vxUserTable* users, int64_t sliceEnds) {
  kovLinkedList arrived;
  bool whole = true;
  // The users the last walk passed all had rows; with nobody gone since,
  // they still have, and the walk goes on after them.
  int skip = users->removalCount() == walkRemovals ? usersWalked : 0;
  // If 3000 users were passed last time and nobody left, the first 3000 are stepped over without a
  // lookup. This relies on the user table keeping its order and adding new users at the end; any
  // removal starts the walk from 0.
  int index = 0;
  for (vxUser* user : *users) {
    if (index >= skip && !userView->contains(user->getNick())) {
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
  // After a break, index is that of the first user still without a row, so the next slice begins
  // with it.
  usersWalked = index;
  walkRemovals = users->removalCount();
  // Rows go only when users went.
  QSet<kovDatum*> departed;
  if (users->removalCount() != departuresChecked) {
    // Kept apart from walkRemovals, which belongs to the walk for arrivals.
    departuresChecked = users->removalCount();
    kovHashTable::Enumerator rows(userView);
    while (rows.hasNext()) {
      kovDatum* row = static_cast<kovDatum*>(rows.next());
      if (users->contains(rows.currentKey())) continue;
      sharedShown -= row->int64Val("size");
      departed.insert(row);
      // The row leaves the lookup here but is not deleted yet, because nickList still shows it.
      rows.remove();
    }
  }
  // Departed rows must leave the table before they are deleted below, or the view could read freed
  // memory.
  nickList->removeRows(departed);
  nickList->appendRows(&arrived);
  for (kovDatum* row : departed) delete row;
  return whole;
}

// The walk and the total restart at zero even when there are no rows, as the next connection
// brings a new user table. userView needs no work in that case, since it holds the same rows as
// the list.
void HubTab::removeAllRows() {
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

void HubTab::columnResized() {
  // Restoring widths also emits sectionResized. Without the refreshColumns check, a tab taking
  // over another's widths would save and post them again, and the tabs would keep answering each
  // other.
  if (!loaded || refreshColumns) return;
  saveTableColumns(myView->getUserView(), kColumnPrefix);
  NotificationCenter::defaultCenter()->post(kRefreshColumnsNotification, this);
}

void HubTab::refreshColumnsFromSettings() {
  refreshColumns = true;
  restoreTableColumns(myView->getUserView(), kColumnPrefix);
  refreshColumns = false;
}

// A right click on an unselected row selects that row first, so the menu acts on what was clicked;
// a click inside a selection of several rows keeps it.
void HubTab::showOperatorMenu(const QPoint& position) {
  if (!operatorMenuShown) return;
  QTableView* table = myView->getUserView();
  QModelIndex clicked = table->indexAt(position);
  if (clicked.isValid() && !table->selectionModel()->isRowSelected(clicked.row(), QModelIndex()))
    table->selectRow(clicked.row());
  // The position is relative to the table's viewport, not its frame. popup returns at once,
  // without waiting for a choice.
  controller->opMenu()->popup(table->viewport()->mapToGlobal(position));
}
