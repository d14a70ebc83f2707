#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "HubTab.h"
#include "ToolbarItem.h"
#include "vxProgressThrottle.h"
#include "vxRunLoop.h"

class HubView;
class Toolbar;
class ToolbarDataSource;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QProgressBar;
class QTabWidget;
class QTextBrowser;
class QToolButton;
class kovHashTable;
class kovLinkedList;
class vxHubAddress;
class vxHubConnection;
class vxMessage;
class vxHubSessions;
class vxRunLoop;
class vxSearchQuery;
class vxUser;

// What the hubs window asks of the main controller. Every operation has an
// empty default, so a controller that lacks a window simply ignores it.
class HubControllerHost {
 public:
  virtual ~HubControllerHost() = default;
  // The toolbar's "Connect", "Transfers", "Preferences" and "Help".
  virtual void showConnect() {}
  virtual void showTransfers() {}
  virtual void showSettings() {}
  virtual void showHelp() {}
  // privateMessage:from:onHub: — a private line (Latin-1, the sender's line
  // as it arrived), or null when the user asked to open the conversation;
  // the private messages window shows it (PrivateMessageController).
  virtual void privateMessage(const char* text, const char* nick, vxHubConnection* hub) {}
  // The toolbar's search field: a new search window for the text.
  virtual void newSearchWindow(const QString& query) {}
  // A chat line of that hub named our nick while the hubs window was not
  // the active window.
  virtual void mentioned(const QString& hubName, const QString& line) {}
};

// The hubs window: a start page and one tab per hub connection, the main
// toolbar ("vxMainToolBar"), the status line, the password and redirect
// sheets and the operator menu. The main controller makes one, and calls
// connect() for the connect window, links and the recent-hubs menu.
class HubController : public QObject, public ToolbarTarget {
  Q_OBJECT

 public:
  static constexpr char kToolbarIdentifier[] = "vxMainToolBar";
  static constexpr char kWindowPrefix[] = "winVexlin";
  // Menu item titles this window answers.
  static constexpr char kCloseTabTitle[] = "Close Tab";
  static constexpr char kKickTitle[] = "Kick";
  static constexpr char kRedirectTitle[] = "Redirect";

  // ownUser: the identity every new tab copies (the program's mySelf); not
  // owned, read again by myInfoDidChange. The host is not owned and may be
  // null. Each tab opens its hub session in sessions (the core's list). The
  // run loop is the program's (the main controller's). None is owned; each
  // must outlive this controller.
  HubController(HubControllerHost* host, const vxUser* ownUser, vxHubSessions* sessions,
                vxRunLoop* runLoop, QObject* parent = nullptr);
  // Shuts down and releases every tab, then the window.
  ~HubController() override;

  // Opens a tab for the address and connects.
  HubTab* connect(const vxHubAddress& address);
  void closeSelectedTab();
  // Connects the visible hub tab to its hub again now (the "Reconnect"
  // action of the tab menu and the toolbar).
  void reconnectSelectedTab();
  void show();
  QMainWindow* getWindow() const { return winVexlin; }
  // The selected tab's controller when the selected tab is a hub tab.
  HubTab* visibleHubConnection();
  int numberOfConnectedHubs();
  // The names of the connected tabs, newest first.
  QStringList hubNames();
  bool isValidHub(vxHubConnection* hub);
  // The hub connection of the open tab with that serial, or null once the
  // tab is closed (HubTab::serial).
  vxHubConnection* hubConnectionWithSerial(quint64 serial);
  // 0 when no open tab holds the hub connection.
  quint64 serialOf(vxHubConnection* hub);

  // Every tab in turn, or only the first tab of that name (null: all).
  void search(vxSearchQuery* query, const char* hubName);
  // Every tab that has the nick online asks for a connection.
  void requestConnection(const char* nick);
  // The first connected tab (matching the hub name and address when given)
  // that has the nick online asks for a connection, or with browse fetches
  // the user's file list. The download queue's throttle (through the glue)
  // asks without browse.
  void requestConnectionTo(const char* nick, const char* preferedHubName,
                           const char* preferedHubAddress, bool browse = false);

  // From the tabs. A title is shown as it is, with " (nick)" added while
  // another open tab connects to the same hub address.
  void setTitle(const QString& title, HubTab* connection);
  // The tab label's tooltip: the address, or why the connection ended.
  void setTabToolTip(const QString& text, HubTab* connection);
  void statusDidChange(HubTab* connection);
  void getPassword(HubTab* requester);
  void runRedirectSheet(HubTab* hub, const char* user);
  // The sheet that asks whether to accept an encrypted hub's changed
  // certificate, with both keyprints: Accept remembers the new one and the
  // tab connects again, Refuse leaves the tab disconnected. One per tab.
  void askToAcceptKeyprint(HubTab* tab, const char* remembered, const char* offered);
  static constexpr char kKeyprintPromptName[] = "keyprintPrompt";
  static constexpr char kKeyprintPromptText[] = "The hub's certificate has changed.";
  // The operator menu with "Kick" and "Redirect".
  QMenu* opMenu() const { return mnuOp; }
  // The hub tabs' context menu; it acts on the visible tab.
  QMenu* tabMenu() const { return mnuTab; }
  HubControllerHost* host() const { return host_; }

  // The own user changed (the launch sequence's identity hook, through the
  // main controller): every tab copies its new information. A new nick
  // while tabs are connected asks "Reconnect with the new nick?" (the
  // window-modal nickPrompt); Yes reconnects each connected tab with it.
  void myInfoDidChange();
  static constexpr char kNickPromptName[] = "nickPrompt";
  static constexpr char kNickPromptText[] = "Reconnect with the new nick?";

  // Menu actions, for the visible tab's selected user.
  void kickSelectedUser();
  void redirectSelectedUser();
  void browseSelectedUsersFiles();
  void privateMessageSelectedUser();
  bool validateMenuItem(const QString& title);
  void runToolbarCustomizationPalette();
  void toggleToolbarShown();

  void itemClicked(ToolbarItem* sender) override;
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(ToolbarItem* item) override;

  // The window's parts, for the main controller and the tests.
  QTabWidget* tabView() const { return tbsHubConnections; }
  QLabel* statusLine() const { return txtStatus; }
  // Shown in the status line while the share is hashed, with the hashing
  // line as its text and tooltip; hidden when idle.
  QProgressBar* hashingIndicator() const { return barHashing; }
  // Brings the indicator up to date; a timer does it each second.
  void showHashingProgress();
  // A build of the own list (vxFileLister's progress) at nowMs: once it has
  // run for a second, the status line says once a second how many files it
  // listed and where it is, repainted at once since the build holds the
  // loop. A null folder ends the build and gives the line back to the tab.
  void showListingProgress(int64_t filesListed, const char* folder, int64_t nowMs);
  QToolButton* closeTabButton() const { return cmdCloseActiveHub; }
  Toolbar* toolbar() const { return tlbMain; }
  ToolbarDataSource* toolbarSource() const { return dsToolbar; }
  QTextBrowser* startPage() const { return txtBrowser; }
  QDialog* passwordSheet() const { return pnlPassword; }
  QLineEdit* passwordField() const { return txtPswdPassword; }
  QDialog* redirectSheet() const { return pnlRedir; }
  QLineEdit* redirectAddressField() const { return txtRedirAddress; }
  QLineEdit* redirectReasonField() const { return txtRedirReason; }
  // Every open tab, newest first.
  QList<HubTab*> hubTabs();
  HubTab* passwordRequester() const { return passwordRequester_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  void buildToolbar();
  void buildStartPage();
  void noteMissingPublicHubList();
  void buildPasswordSheet();
  void buildRedirectSheet();
  void buildOperatorMenu();
  void buildTabMenu();
  int tabIndexOf(HubTab* connection);
  // Shows every hub tab's title, with its nick where two tabs share a hub.
  void relabelTabs();
  void askToReconnectWithNewNick();
  void selectedTabChanged();
  void updateCloseButtonImage();
  void passwordOK();
  void passwordCancelled();
  void finishedRedirect();
  void canceledRedirect();
  void cleanUpFromRedirect();
  void startSearchFromToolbar();

  HubControllerHost* host_;
  const vxUser* ownUser_;
  vxHubSessions* hubSessions_;
  vxRunLoop* runLoop_;
  QMainWindow* winVexlin;
  QTabWidget* tbsHubConnections;
  Toolbar* tlbMain;
  ToolbarDataSource* dsToolbar;
  kovHashTable* buttonSet;
  QTextBrowser* txtBrowser;
  QLabel* txtStatus;
  vxProgressThrottle listingThrottle{1000};
  QProgressBar* barHashing;
  vxRunLoop::TimerHandle hashingTimer;
  QToolButton* cmdCloseActiveHub;
  QDialog* pnlPassword;
  QLineEdit* txtPswdPassword;
  QMenu* mnuOp;
  QMenu* mnuTab = nullptr;
  QDialog* pnlRedir;
  QLineEdit* txtRedirAddress;
  QLineEdit* txtRedirReason;
  // The tab controllers, newest first.
  kovLinkedList* hubs;
  QPointer<HubTab> passwordRequester_;
  QPointer<HubTab> redirHub;
  char* redirUser = nullptr;
  // The own user's nick as the tabs last heard of it.
  QByteArray knownNick;
};
