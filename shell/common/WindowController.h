#pragma once

#include <cstdint>

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include "HubController.h"
#include "HubTab.h"  // HubController.h keeps QPointers to it
#include "MenuResponder.h"
#include "vxGlue.h"
#include "vxLatin1.h"
#include "vxLaunch.h"

class ConnectController;
class DesktopTray;
class FileBrowser;
class HubController;
class PrivateMessageController;
class QAction;
class QLabel;

class QMenu;
class QMenuBar;
class QTimer;
class QUrl;
class QWidget;
class QtRunLoop;
class SearchController;
class SettingsController;
class TranferController;
class AdPoper;
class vxSearchListener;
class kovTree;
class vxHubConnection;
class vxMessage;
class vxRunLoop;
struct vxURL;

// The program's one main controller. It runs the launch sequence (vxLaunch)
// on the Qt event loop, with the window steps as its hooks; owns the other
// window controllers and the About window; builds the menus every window
// shows and decides which items are enabled; opens the help page and the
// download folder; and takes the hub links handed to the program.
//
// The window controllers are made once the launch has run and released in
// its teardown; after that their commands do nothing.
class WindowController : public QObject,
                         public vxLaunchHooks,
                         public HubControllerHost,
                         public vxGlue {
  Q_OBJECT

 public:
  // The folder table must be built (vxStartup). At most one may exist.
  explicit WindowController(QObject* parent = nullptr);
  // Runs the shutdown when the application did not.
  ~WindowController() override;

  static WindowController* getWindowController();

  // Window commands.
  void showConnect() override;
  void showSettings() override;
  void showSearch();
  void blankSearchWindow();
  void showTransfers() override;
  void showHubs();
  void showPrivateMessages();
  void showAbout();
  void showHelp() override;
  void openDownloadFolder();
  void closeKeyWindow();
  void miniKeyWindow();

  // Services for the other controllers. Texts are the core's Latin-1 bytes.
  // A new hub tab speaking the hub's text encoding.
  void connectToHub(const vxHubAddress& address,
                    vxTextEncoding encoding = vxTextEncoding::automatic);
  void privateMessage(const char* text, const char* from, vxHubConnection* hub) override;
  void newSearchWindow(const QString& query) override;
  void mentioned(const QString& hubName, const QString& line) override;
  int64_t pingTime(const char* nick);
  HubController* getHubController() const { return cntHub; }
  PrivateMessageController* getMessagesController() const { return cntMessages; }
  SearchController* getSearchController() const { return cntSearch; }
  TranferController* getTransfersController() const { return cntTransfers; }
  // The program's one run loop, over Qt's event loop: the launch, the hub
  // tabs, the hub list fetches and every other core object run on it. Owned
  // here; it outlives every controller.
  vxRunLoop* getRunLoop() const;
  bool shutingDown() const;

  // Hub links; each answers whether it acted on the link.
  bool handleURL(const QUrl& url);
  bool handleStringURL(const QString& text);
  bool handleVXURL(const vxURL* link);

  // What the core asks of the windows (vxGlue): a connection to a nick
  // through the hubs window, and a file browser for a received list.
  void requestConnectionTo(const char* nick, const char* preferedHubName,
                           const char* preferedHubAddress) override;
  void openFileBrowser(kovTree* root, const char* nick) override;
  void fileListProgress(const char* nick, int64_t entries) override;
  void fileListProblem(const char* nick, const char* problem) override;

  // The settings window applied changes.
  void settingsDidUpdate(bool sharedFoldersChanged);
  // The application is about to end: timers, windows, teardown, settings.
  void applicationWillTerminate();

  // The menu bar every window shows; its items are shared by all windows.
  // A window that is no QMainWindow gets the items' shortcuts only.
  void installMenus(QWidget* window);
  QMenuBar* makeMenuBar(QWidget* parent);
  // The operator menu of the user lists ("Kick", "Redirect").
  QMenu* operatorMenu() const { return mnuOp; }
  // A menu item by its title, or null.
  QAction* menuItem(const QString& title) const;
  // Whether the item may be chosen now; items aimed at the key window's
  // controller ask that controller.
  bool validateMenuItem(QAction* item);
  // Brings every item's enabled state up to date.
  void validateMenus();

  // The window that receives key presses, or null.
  static QWidget* keyWindow();
  // The help page: the help server's address + "/?Page=OSXHelp", or the
  // bundled page when no server is configured (VEXLIN_HELP_URL, from the
  // environment or the build).
  static QUrl helpURL();
  // The folder "Go to Downloads..." shows, as the file system names it.
  static QString downloadFolder();
  // Writes the help page that ships with the program into the data folder
  // and gives its address; empty when it cannot be written.
  static QUrl bundledHelpPage();

  // The tray icon, its menu and the notifications; null once released.
  DesktopTray* tray() const { return tray_; }
  // "Show/Hide": hides every shown window, or shows again the ones it hid
  // (the hubs window when it hid none).
  void toggleWindows();
  // Whether closing the hubs window, or the last window, leaves the program
  // running: "Keep running in the tray" is on and there is a tray.
  bool keepsRunningInTray() const;

  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget* aboutWindow() const { return winAbout; }
  // Every window a controller owns, whether shown or not (for the
  // screenshots).
  QList<QWidget*> controllerWindows() const;

 signals:
  // Emitted after the teardown, when the core objects are gone.
  void didTerminate();
  // Closing the hubs window ends the program, as Quit does; the program's
  // main connects this to the application's quit.
  void quitRequested();

 protected:
  // The launch sequence's window steps.
  void buildToolbars() override;
  void myInfoDidChange() override;
  void closeWindows() override;
  void releaseToolbarGlobals() override;
  void releaseControllers() override;
  void releaseToolbarTables() override;

 private:
  void awakeFromNib();
  void makeControllers();
  void makeMenuItems();
  QAction* addItem(const char* title, void (WindowController::*command)());
  QAction* addResponderItem(const char* title, MenuAction action);
  void setMenuActions();
  void sendToKeyWindow(MenuAction action);
  bool keyWindowResponds(MenuAction action);
  bool numberOfConnectedHubsIsPositive();
  void makeAboutWindow();
  void adoptWindow(QWidget* window, MenuResponder* responder);
  void refreshAboutWindow();
  void makeTray();
  void applyQuitPolicy();

  FileBrowser* cntBrowser = nullptr;
  ConnectController* cntConnect = nullptr;
  HubController* cntHub = nullptr;
  PrivateMessageController* cntMessages = nullptr;
  SearchController* cntSearch = nullptr;
  SettingsController* cntSettings = nullptr;
  TranferController* cntTransfers = nullptr;
  QWidget* winAbout = nullptr;
  QLabel* aboutIdentity = nullptr;
  vxSearchListener* searchListener = nullptr;
  AdPoper* adPoper = nullptr;
  DesktopTray* tray_ = nullptr;
  QList<QPointer<QWidget>> hiddenByTray_;
  bool shuttingDown = false;

  // Made first and released last, after the controllers.
  QtRunLoop* runLoop;
  vxLaunch* launch;
  QHash<QString, QAction*> items_;
  QHash<QAction*, MenuAction> responderItems_;
  QList<QAction*> fixedItems_;
  QMenu* mnuOp = nullptr;
  QTimer* validation_ = nullptr;
  // The menu command adapters of the hub and message windows.
  QList<MenuResponder*> responders_;
  QList<QPointer<QWidget>> adopted_;
  bool terminated_ = false;
};
