#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

#include "ChatView.h"
#include "vxHubSession.h"
#include "vxRunLoop.h"

class HubController;
class HubView;
class NickListTableSource;
class QPoint;
class brdgHubConnection;
class kovDatum;
class kovHashTable;
class vxHubAddress;
class vxHubConnection;
class vxMessage;
class vxHubSessions;
class vxSearchQuery;
class vxUser;
class vxUserTable;

// One hub tab: a Qt view of a vxHubSession, which owns the hub connection,
// its polls and timers on the program's run loop, and every decision about
// reconnecting. The tab turns the session's events into changes of the tab
// (chat, user list, label, status line, sheets) and passes the user's
// actions on.
//
// User list changes are gathered while the connection is polled and shown
// once per poll: a login to a big hub, or a burst of "$MyINFO", updates the
// table once per tick with row-level changes, never once per message. A
// burst is worked off in slices (the hub connection's dispatch slice, then
// new rows for what is left of kPollSliceMs), and the tab polls again at
// once while either has work left, so that the window never waits long for
// the loop.
class HubTab : public QObject, public ChatViewHandler {
  Q_OBJECT

 public:
  static constexpr char kColumnPrefix[] = "userView";
  static constexpr char kRefreshColumnsNotification[] = "refreshUserColumnInfo";
  // A poll makes rows for arrived users until this long after it started
  // (the hub connection's dispatch included), and for at least kMinShowMs.
  static constexpr int kPollSliceMs = 25;
  static constexpr int kMinShowMs = 5;
  // A slice that made more rows than this leaves the first list's sort to
  // the next one.
  static constexpr int kRowsSortedAlong = 2000;

  // The own user is copied (this tab keeps the nick it opened with). The
  // tab opens its hub session in sessions (the core's list), which is not
  // owned and must outlive the tab.
  HubTab(HubView* view, const vxUser* ownUser, vxHubSessions* sessions, HubController* controller);
  // Shuts down and releases the hub connection. Must go before its view
  // (the owner deletes it first), since the user list lives in the view.
  ~HubTab() override;

  // Connects to the address; its text is the tab's name until the hub
  // names itself.
  void connect(const vxHubAddress& address);
  void disconnect();
  // Connects to the tab's address again now, whatever the schedule said,
  // with this nick (the nick setting), which the tab keeps from now on.
  void reconnectWithNick(const char* nick);
  // Whether the tab counts down to a reconnect of its own.
  bool waitsToReconnect() const { return session->waitsToReconnect(); }
  // Disconnects and stops the session's timers; the tab is about to go.
  void shutDown();
  void search(vxSearchQuery* query);

  bool isConnected() const;
  bool isOnline(const char* nick);
  void requestConnection(const char* nick);
  void browseUsersFiles(const char* nick);
  void browseSelectedUsersFiles();
  void kickSelectedUser();
  void redirectSelectedUser();
  void redirectUser(const char* nick, const char* address, const char* reason);
  // Null (the password sheet was cancelled) disconnects.
  void enteredPassword(const char* password);
  // The tab label's tooltip while connected: the address, and an encrypted
  // hub's keyprint under it.
  QString addressToolTip() const;
  // Copies the new description, connection type, e-mail and shared bytes
  // (never the nick) into this tab's own user and announces them.
  void myInfoDidChange(const vxUser* source);

  // The nick of the selected row that comes last in the list, as a new
  // text; null when no row is selected.
  char* selectedUser();
  // The hub's name once it named itself, else the address text;
  // "Unconnected" before connect.
  const char* name() const;
  // New texts; null while not connected.
  char* remoteAddress();
  char* localAddress();
  // The address the tab connects to: the one typed, or where a redirect
  // took it.
  const vxHubAddress& address() const { return session->address(); }
  // The nick the tab logs in with.
  const char* nick() const;
  // "12 users sharing 1.50 TB".
  QString statusString();
  vxHubConnection* dHubConnection() const { return session->hub(); }
  HubView* view() const { return myView; }
  NickListTableSource* nickListSource() const { return nickList; }
  // A number of its own for every tab of the run, never reused, so that a
  // conversation can tell that its hub tab is gone even when a new hub
  // connection happens to live at the same address.
  quint64 serial() const { return serial_; }
  // Whether right clicks on the user list offer the operator menu.
  bool showsOperatorMenu() const { return operatorMenuShown; }

  // The session's events, through the bridge.
  void connected();
  void disconnected(const vxHubSession::Drop& drop);
  void learnedName(const char* hubName);
  void nickListUpdate(vxUserTable* users);
  void nameUpdate(vxUser* user);
  void chatMessage(vxMessage* message);
  void privateMessage(vxMessage* message);
  void getPass(const char* hubName);
  void gainedOpStatus();
  void lostOpStatus();
  void hubNotice(const char* text);
  void connecting();
  // Shows what the poll gathered, and has the session poll again while
  // rows are left to make.
  void polled(int64_t startedMs);
  void redirected();
  void reconnectScheduled(int seconds);
  void reconnectCountdown(int secondsLeft);
  void reconnecting();
  void notReconnecting(vxHubSession::NoRetry why);
  void hubKeyprintChanged(const char* remembered, const char* offered);
  // The person accepts the changed certificate: it is remembered and the
  // tab connects again.
  void acceptChangedKeyprint();
  // The encrypted hub's keyprint as the last handshake showed it, or "".
  const std::string& hubKeyprint() const { return session->hubKeyprint(); }

  void chatViewMessageEntered(ChatView* view, const QString& text) override;
  // A nick of the user list clicked in chat is selected there; a double
  // click opens a private conversation with it.
  void chatViewNickClicked(ChatView* view, const QStringList& candidates) override;
  void chatViewNickDoubleClicked(ChatView* view, const QStringList& candidates) override;
  // The first candidate that is online, as the hub spells it; empty if none.
  QByteArray onlineNick(const QStringList& candidates);
  // Selects the nick's row and shows it; false when the list has none.
  bool selectUser(const QByteArray& nick);
  // Hides the rows whose nick lacks the user filter's text (ignoring case),
  // from this row on.
  void applyUserFilter(int first = 0);

 private:
  void setUpUserTable();
  // Shows what the poll gathered: arrivals and departures, then rewritten
  // rows, then the status line.
  void showGatheredChanges();
  void applyNickList();
  // Rows for arrivals until the slice is over, then the departures; true
  // when every arrival has its row.
  bool fastNickListUpdate(vxUserTable* users, int64_t sliceEnds);
  void removeAllRows();
  kovDatum* selectedRow();
  void columnResized();
  void refreshColumnsFromSettings();
  void showOperatorMenu(const QPoint& position);
  // Tells in the chat and the tab's tooltip why the connection ended.
  void tellWhy(const std::string& why);

  brdgHubConnection* eventRaiser;
  vxHubSessions* sessions;
  // Opened in sessions with the tab and closed with it.
  vxHubSession* session;
  char* hubName = nullptr;
  HubController* controller;
  HubView* myView;
  NickListTableSource* nickList = nullptr;
  kovHashTable* userView;
  bool loaded = false;
  bool refreshColumns = false;
  bool wasFirstNickList = true;
  // The first big list is being shown in slices: sort it once it is whole.
  bool sortWhenShown = false;
  // How many users, from the first, the last walk for arrivals passed, and
  // the table's removal count then; the removal count of the last walk for
  // departures.
  int usersWalked = 0;
  // The bytes the shown rows share, kept up with every change of a row.
  int64_t sharedShown = 0;
  uint64_t walkRemovals = 0;
  uint64_t departuresChecked = 0;
  // When the current poll's slice ends (monotonic ms).
  int64_t pollSliceEnds = 0;

  bool nickListDirty = false;
  bool rowsChanged = false;
  bool operatorMenuShown = false;
  bool filterHidesRows = false;
  quint64 serial_;
};
