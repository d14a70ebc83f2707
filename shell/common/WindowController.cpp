/*
 * Starts the program's core, makes the window controllers and ties the menus, the tray, hub links
 * and shutdown to them. Menu commands go one of two ways: fixed items call a method of this class,
 * while responder items go to the active window, through its MenuResponder or else its Toolbar.
 * Enabled states are worked out again on focus changes, menu openings and a timer. Controllers are
 * null before they are made and after their release, so code that can run at those times tests the
 * pointer, and shuttingDown turns late events away.
 */
#include "WindowController.h"

#include <cstdio>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "AdPoper.h"
#include "ConnectController.h"
#include "DesktopServices.h"
#include "DesktopTray.h"
#include "FileBrowser.h"
#include "HubController.h"
#include "HubTab.h"
#include "PrivateMessageController.h"
#include "QtRunLoop.h"
#include "SearchController.h"
#include "SettingsController.h"
#include "ShellGlobals.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "TranferController.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovTree.h"
#include "vxFolders.h"
#include "vxHubAddress.h"
#include "vxHubConnection.h"
#include "vxLog.h"
#include "vxPeerManager.h"
#include "vxSearchListener.h"
#include "vxSettingsKeys.h"
#include "vxURL.h"
#include "vxUser.h"

namespace {

// Set at the start of the constructor and cleared at the end of the destructor, so one controller
// can exist at a time.
WindowController* theController = nullptr;

const char kVersion[] = VEXLIN_VERSION;
const char kHelpPath[] = "/?Page=OSXHelp";
const char kBundledHelp[] = ":/help.html";
// Shortcuts fire only for enabled items, so the states are refreshed this
// often besides whenever a menu opens or another window becomes active.
const int kValidationMs = 500;

// Titles of the items, as the menus show them and the rules name them.
const char kCustomizeToolbar[] = "Customize Toolbar…";
const char kHideToolbar[] = "Hide Toolbar";
// Only a text to show. The item stays filed under kHideToolbar in items_ and keeps that title in
// its property, whichever of the two words it displays.
const char kShowToolbar[] = "Show Toolbar";
const char kAsList[] = "as List";
const char kAsTable[] = "as Table";
const char kAsColumns[] = "as Columns";
const char kCloseTab[] = "Close Tab";
const char kRefresh[] = "Refresh";
const char kBack[] = "Back";
const char kHubs[] = "Hubs";
const char kMessages[] = "Messages";
const char kSearch[] = "Search";
const char kTransfers[] = "Transfers";
const char kConnect[] = "Connect to Hub...";
const char kDownloads[] = "Go to Downloads...";
const char kClose[] = "Close";
const char kMinimize[] = "Minimize";
const char kHelp[] = "Vexlin Help";
const char kKick[] = "Kick";
const char kRedirect[] = "Redirect";
const char kAbout[] = "About Vexlin";
const char kPreferences[] = "Preferences...";
const char kQuit[] = "Quit Vexlin";
// The connect window's submenu, when there is one.
const char kRecentHubs[] = "Recent Hubs";

// Items aimed at the main controller that are always enabled.
const char* const kAlwaysEnabled[] = {kHelp,    kHubs,      kMessages,    kTransfers,
                                      kConnect, kDownloads, kPreferences, kAbout};

// Reads the stored title rather than the item's text, because validateMenus changes the text of
// the toolbar item and the rules compare titles.
QString title(QAction* item) { return item->property("vexlinTitle").toString(); }

// The title under which a window controller's validateMenuItem knows each
// command.
QString titleOf(MenuAction action) {
  switch (action) {
    case MenuAction::runToolbarCustomizationPalette:
      return QString::fromUtf8(kCustomizeToolbar);
    case MenuAction::toggleToolbarShown:
      return kHideToolbar;
    case MenuAction::viewAsList:
      return kAsList;
    case MenuAction::viewAsTable:
      return kAsTable;
    case MenuAction::viewAsColumns:
      return kAsColumns;
    case MenuAction::closeSelectedTab:
      return kCloseTab;
    case MenuAction::refreshContent:
      return kRefresh;
    case MenuAction::vxMoveBack:
      return kBack;
    case MenuAction::kickSelectedUser:
      return kKick;
    case MenuAction::redirectSelectedUser:
      return kRedirect;
  }
  return QString();
}

// Puts a controller that validates menu items by title behind the key
// window's menu commands: a command is enabled when the controller says so
// and it has an operation for it.
class TitleMenuResponder : public MenuResponder {
 public:
  using Validate = std::function<bool(const QString& title)>;
  using Perform = std::function<bool(MenuAction action)>;

  // The three functions split the work: has names the commands the window supports, validate
  // judges them by title, and perform carries them out. An action that has accepts but perform
  // does not handle would be enabled and do nothing.
  TitleMenuResponder(Validate validate, Perform perform, std::function<bool(MenuAction)> has)
      : validate_(std::move(validate)), perform_(std::move(perform)), has_(std::move(has)) {}

  bool respondsToMenuAction(MenuAction action) override {
    // has is asked first, so validate sees only titles of commands the window supports.
    return has_(action) && validate_(titleOf(action));
  }
  // The result of perform is not used; callers have asked respondsToMenuAction beforehand.
  void performMenuAction(MenuAction action) override { perform_(action); }

 private:
  Validate validate_;
  Perform perform_;
  std::function<bool(MenuAction)> has_;
};

}  // namespace

// For use only while the controller exists; asking before its constructor or after its destructor
// is an assertion failure, not a null result.
WindowController* WindowController::getWindowController() {
  if (theController == nullptr)
    kovAssertionFailed("theController != nil", __FILE__, __LINE__, __func__);
  return theController;
}

WindowController::WindowController(QObject* parent) : QObject(parent) {
  if (theController != nullptr)
    kovAssertionFailed("theController == nil", __FILE__, __LINE__, __func__);
  // Set before anything else is built, so that code run by the launch below can already find the
  // controller.
  theController = this;
  runLoop = new QtRunLoop(this);
  launch = new vxLaunch(runLoop, this);
  // This runs before awakeFromNib, so hooks called during it meet null window controllers;
  // myInfoDidChange, for one, tests for that.
  launch->launch();
  // Copied once, after the launch. If it is null, pingTime answers -1.
  searchListener = theSearchListener;
  awakeFromNib();
}

vxRunLoop* WindowController::getRunLoop() const { return runLoop; }

WindowController::~WindowController() {
  // Normally aboutToQuit has already done this and the call returns at once; it covers a
  // controller destroyed without that signal.
  applicationWillTerminate();
  delete launch;
  theController = nullptr;
}

// The steps that follow once the windows exist: controllers, menus, the
// advertisement pop-up.
void WindowController::awakeFromNib() {
  // The order matters. makeMenuItems takes the operator menu from the hub controller,
  // setMenuActions checks the finished items, installMenus puts them into windows, and makeTray
  // needs the Quit item.
  makeControllers();
  makeAboutWindow();
  makeMenuItems();
  setMenuActions();
  for (QWidget* window : adopted_)
    if (window != nullptr) installMenus(window);
  installMenus(winAbout);
  makeTray();
  adPoper = new AdPoper();
  connect(qApp, &QCoreApplication::aboutToQuit, this, &WindowController::applicationWillTerminate);
  // The controllers exist by now, so calls that arrive through the glue have somewhere to go.
  // releaseControllers undoes this.
  setGlue(this);
  connect(qApp, &QApplication::focusChanged, this, [this] { validateMenus(); });
  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { validateMenus(); });
  // The timer repeats, and its handle is kept so that applicationWillTerminate can stop it.
  validation_ = scheduleTimer(this, kValidationMs, true, [this] { validateMenus(); });
  // Sets the first states right away instead of waiting half a second for the timer.
  validateMenus();
  vxLog(vxLogLevel::info, "Windows ready");
}

void WindowController::makeControllers() {
  cntConnect = new ConnectController(this);
  // The functions of the responder capture this local pointer by value and not through cntConnect,
  // so they must not be called once the controller is deleted. The other responders below work the
  // same way.
  ConnectController* connectWindow = cntConnect;
  adoptWindow(connectWindow->getWindow(),
              new TitleMenuResponder(
                  [connectWindow](const QString& t) { return connectWindow->validateMenuItem(t); },
                  [connectWindow](MenuAction action) {
                    if (action == MenuAction::refreshContent) connectWindow->refreshContent();
                    return true;
                  },
                  [](MenuAction action) { return action == MenuAction::refreshContent; }));
  QAction* recentHubs = connectWindow->recentHubsMenu()->menuAction();
  items_.insert(kRecentHubs, recentHubs);
  // The submenu belongs to the connect window and may go before this object. Its entry is then
  // taken out, so a later installMenus does not pick up a dead pointer.
  connect(recentHubs, &QObject::destroyed, this, [this] { items_.remove(kRecentHubs); });
  cntHub = new HubController(this, mySelf, launch->core().hubSessions(), runLoop);
  HubController* hubs = cntHub;
  adoptWindow(hubs->getWindow(),
              new TitleMenuResponder(
                  // The window's own toolbar commands are always there.
                  [hubs](const QString& t) {
                    // These two titles are accepted without asking the hub controller; the other
                    // titles go to its validateMenuItem.
                    return t == titleOf(MenuAction::runToolbarCustomizationPalette) ||
                           t == titleOf(MenuAction::toggleToolbarShown) ||
                           hubs->validateMenuItem(t);
                  },
                  [hubs](MenuAction action) {
                    if (action == MenuAction::runToolbarCustomizationPalette)
                      hubs->runToolbarCustomizationPalette();
                    if (action == MenuAction::toggleToolbarShown) hubs->toggleToolbarShown();
                    if (action == MenuAction::closeSelectedTab) hubs->closeSelectedTab();
                    if (action == MenuAction::kickSelectedUser) hubs->kickSelectedUser();
                    if (action == MenuAction::redirectSelectedUser) hubs->redirectSelectedUser();
                    return true;
                  },
                  [](MenuAction action) {
                    // This list has to match the actions handled above. A command added there but
                    // not here would never reach the responder.
                    return action == MenuAction::runToolbarCustomizationPalette ||
                           action == MenuAction::toggleToolbarShown ||
                           action == MenuAction::closeSelectedTab ||
                           action == MenuAction::kickSelectedUser ||
                           action == MenuAction::redirectSelectedUser;
                  }));
  // The message controller is built on the hub controller, so cntHub has to be made first.
  cntMessages = new PrivateMessageController(cntHub);
  PrivateMessageController* messages = cntMessages;
  adoptWindow(messages->getWindow(),
              new TitleMenuResponder(
                  [messages](const QString& t) { return messages->validateMenuItem(t); },
                  [messages](MenuAction action) {
                    if (action == MenuAction::closeSelectedTab) messages->closeSelectedTab();
                    return true;
                  },
                  [](MenuAction action) { return action == MenuAction::closeSelectedTab; }));
  // The responder given to this window declines every action, so keyWindowResponds and
  // sendToKeyWindow fall through to the Toolbar found in the window.
  cntTransfers = new TranferController(this);
  // The menus, and the toolbar's two menu commands; nothing else.
  adoptWindow(
      cntTransfers->getWindow(),
      new TitleMenuResponder([](const QString&) { return false; }, [](MenuAction) { return true; },
                             [](MenuAction) { return false; }));
  // The windows of these three are not adopted here, so awakeFromNib installs no menus in them.
  cntSettings = new SettingsController(this);
  cntSearch = new SearchController(this);
  cntBrowser = new FileBrowser(this);
}

// Launch hooks.

void WindowController::buildToolbars() {
  loadGlobalImages();
  // This has to happen before a ToolbarDataSource is built: it looks in this table first and
  // leaves out the identifiers it cannot find.
  ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  vxLog(vxLogLevel::info, "Toolbar items ready");
}

void WindowController::myInfoDidChange() {
  // The user's details can change while the launch is still running, before the hub controller
  // exists.
  if (cntHub != nullptr) cntHub->myInfoDidChange();
  refreshAboutWindow();
}

void WindowController::closeWindows() {
  if (cntConnect != nullptr) cntConnect->getWindow()->close();
  // Closing this window passes through eventFilter, which would ask to quit; during shutdown
  // shuttingDown is already set and stops that.
  if (cntHub != nullptr) cntHub->getWindow()->close();
  if (cntMessages != nullptr) cntMessages->getWindow()->close();
  if (cntTransfers != nullptr) cntTransfers->getWindow()->close();
  // Each saves its frame; none may still be shown once the hubs window,
  // whose operator menu the menus use, is gone.
  if (cntSearch != nullptr)
    for (QWidget* window : cntSearch->windows()) window->close();
}

void WindowController::releaseToolbarGlobals() { ToolbarDataSource::cleanupGlobals(); }

void WindowController::releaseControllers() {
  // The glue is cleared only while it is still this object, so another one installed since is left
  // in place.
  if (currentGlue() == this) setGlue(nullptr);
  delete adPoper;
  adPoper = nullptr;
  // The filter goes while the window still exists, since the next steps delete the controller it
  // came from.
  if (cntHub != nullptr) cntHub->getWindow()->removeEventFilter(this);
  // The tray goes before the transfers controller whose signals it receives. It has this object as
  // parent, but is deleted here because the controllers do not live that long.
  delete tray_;
  tray_ = nullptr;
  delete cntConnect;
  delete cntHub;
  delete cntMessages;
  delete cntTransfers;
  delete cntSettings;
  delete cntSearch;
  delete cntBrowser;
  // Null is how the rest of the class knows a controller is gone: show commands, services and
  // controllerWindows all skip a null pointer.
  cntConnect = nullptr;
  cntHub = nullptr;
  cntMessages = nullptr;
  cntTransfers = nullptr;
  cntSettings = nullptr;
  cntSearch = nullptr;
  cntBrowser = nullptr;
  delete winAbout;
  winAbout = nullptr;
  // Responders are dropped after the controllers and windows they served, since a window may refer
  // to its responder until it is destroyed.
  qDeleteAll(responders_);
  responders_.clear();
  // The label was a child of winAbout and went with it. Without this, refreshAboutWindow would
  // write to a deleted widget.
  aboutIdentity = nullptr;
  searchListener = nullptr;
}

void WindowController::releaseToolbarTables() { releaseGlobalImages(); }

// A controller's window gets the menus and sends the key window's commands
// to the controller. The responder lives as long as this controller.
void WindowController::adoptWindow(QWidget* window, MenuResponder* responder) {
  // Recorded before the window is tested, so the responder is deleted by releaseControllers even
  // when there is no window to attach it to.
  responders_.append(responder);
  if (window == nullptr) return;
  adopted_.append(window);
  setMenuResponder(window, responder);
}

void WindowController::applicationWillTerminate() {
  // Both aboutToQuit and the destructor lead here; the flag makes the shutdown and didTerminate
  // happen once.
  if (terminated_) return;
  terminated_ = true;
  // Raised before anything is torn down, so that menu validation, the tray toggle, settings
  // updates and the close filter do nothing while the shutdown runs.
  shuttingDown = true;
  // Stopped before the core shuts down, so no validation falls due in the middle of it.
  invalidateTimer(validation_);
  launch->shutDown();
  vxLog(vxLogLevel::info, "Settings written, goodbye");
  emit didTerminate();
}

// True as soon as either this controller or the global flag says so, whichever was set first.
bool WindowController::shutingDown() const { return shuttingDown || ::shutingDown; }

void WindowController::settingsDidUpdate(bool sharedFoldersChanged) {
  if (shuttingDown) return;
  launch->settingsDidUpdate(sharedFoldersChanged);
  if (cntSearch != nullptr) cntSearch->syncPingEnabled();
  refreshAboutWindow();
  // Staying in the tray is itself a setting, so the quit policy is worked out again after every
  // change.
  applyQuitPolicy();
}

// The tray and the windows' closing.

void WindowController::makeTray() {
  // items_ must already hold the Quit item, which is why the tray is made after the menus.
  tray_ = new DesktopTray(
      items_.value(kQuit), [this] { toggleWindows(); }, this);
  if (cntTransfers != nullptr) {
    connect(cntTransfers, &TranferController::ratesSampled, tray_, &DesktopTray::setRates);
    // The tray is looked up through tray_ when a download ends, not captured, because
    // releaseControllers may have deleted it by then.
    connect(cntTransfers, &TranferController::downloadFinished, this, [this](const QString& name) {
      if (tray_ != nullptr)
        tray_->notify(DesktopTray::Notice::DownloadFinished, "Download finished", name);
    });
  }
  // Lets eventFilter see the hubs window being closed; other windows can close without ending the
  // program.
  if (cntHub != nullptr) cntHub->getWindow()->installEventFilter(this);
  applyQuitPolicy();
}

bool WindowController::keepsRunningInTray() const {
  // All three must hold: a tray object, a tray that can keep the program running, and the user's
  // setting. If one is missing the program ends with its windows.
  return tray_ != nullptr && tray_->canKeepRunning() &&
         vxPrefs->getBool(vxSettings::keepRunningInTraySetting);
}

// Without the tray the last window closed ends the program, as it always
// did; with it the program stays until Quit.
void WindowController::applyQuitPolicy() {
  QGuiApplication::setQuitOnLastWindowClosed(!keepsRunningInTray());
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
  // The hubs window counts as the main one: closing it asks to quit even while other windows are
  // open, unless the tray keeps the program alive.
  if (event->type() == QEvent::Close && cntHub != nullptr && watched == cntHub->getWindow() &&
      !shuttingDown && !keepsRunningInTray()) {
    vxLog(vxLogLevel::info, "Hubs window closed, quitting");
    emit quitRequested();
  }
  // The event is passed on, not swallowed, so the window still closes in the normal way.
  return QObject::eventFilter(watched, event);
}

// Works as a switch. With the hubs window and a search window on screen and the transfers window
// minimized, the first call hides the first two and remembers them; the next call brings back
// those two and leaves the minimized one alone.
void WindowController::toggleWindows() {
  if (shuttingDown) return;
  QList<QPointer<QWidget>> shown;
  for (QWidget* window : controllerWindows())
    if (window->isVisible() && !window->isMinimized()) shown.append(window);
  if (!shown.isEmpty()) {
    // Kept as guarded pointers, because a hidden window may be destroyed before it is wanted
    // again; the loop below skips such entries.
    hiddenByTray_ = shown;
    for (QWidget* window : shown) window->hide();
    return;
  }
  QList<QPointer<QWidget>> again = hiddenByTray_;
  // Emptied before the windows are shown, so a window closed later is not brought back from an old
  // list.
  hiddenByTray_.clear();
  // With nothing remembered, for instance when the user closed every window, the hubs window is
  // the one to show.
  if (again.isEmpty() && cntHub != nullptr) again.append(cntHub->getWindow());
  for (QWidget* window : again) {
    if (window == nullptr) continue;
    window->showNormal();
    window->raise();
    window->activateWindow();
  }
}

// Window commands.

void WindowController::showConnect() {
  if (cntConnect != nullptr) cntConnect->show();
}

void WindowController::showSettings() {
  if (cntSettings != nullptr) cntSettings->show();
}

void WindowController::showSearch() { blankSearchWindow(); }

// Each call opens another empty search window, unlike the other show commands, which bring up an
// existing one.
void WindowController::blankSearchWindow() {
  if (cntSearch != nullptr) cntSearch->newSearchWindow(QString());
}

void WindowController::showTransfers() {
  if (cntTransfers != nullptr) cntTransfers->show();
}

void WindowController::showHubs() {
  if (cntHub != nullptr) cntHub->show();
}

void WindowController::showPrivateMessages() {
  if (cntMessages != nullptr) cntMessages->show();
}

void WindowController::showAbout() {
  // The window is gone once releaseControllers has run.
  if (winAbout == nullptr) return;
  refreshAboutWindow();
  winAbout->show();
  winAbout->raise();
  winAbout->activateWindow();
}

QUrl WindowController::helpURL() {
  // The environment variable replaces the built-in server, even when it is set but empty. The
  // result is then an empty URL, which makes showHelp use the bundled page.
  const char* fromEnvironment = getenv("VEXLIN_HELP_URL");
  QString server =
      QString::fromUtf8(fromEnvironment != nullptr ? fromEnvironment : VEXLIN_HELP_URL);
  while (server.endsWith('/')) server.chop(1);
  if (server.isEmpty()) return QUrl();
  // The path begins with a slash, so the server's trailing ones are cut first: "host//" becomes
  // "host" and then "host/?Page=OSXHelp".
  return QUrl(server + kHelpPath);
}

// The bundled page goes into the data folder, where a browser can open it.
QUrl WindowController::bundledHelpPage() {
  QFile page(kBundledHelp);
  if (!page.open(QIODevice::ReadOnly)) return QUrl();
  // The folder and the file name are joined without a separator, so supportDir has to end in a
  // slash.
  QString path = QFile::decodeName(supportDir) + "help.html";
  QDir().mkpath(QFile::decodeName(supportDir));
  // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves an
  // earlier copy of the page as it was.
  QSaveFile copy(path);
  if (!copy.open(QIODevice::WriteOnly) || copy.write(page.readAll()) < 0 || !copy.commit()) {
    vxLog(vxLogLevel::error, "Could not write the help page to %s", qPrintable(path));
    return QUrl();
  }
  return QUrl::fromLocalFile(path);
}

// With no browser to open it, the person is told where the bundled page
// lies, to open it some other way.
void WindowController::showHelp() {
  // The server's page is tried first. With no server set, the bundled page is written out and
  // tried in its place; if a browser opens either, the method is done.
  QUrl page = helpURL();
  bool fromServer = !page.isEmpty();
  if (!fromServer) page = bundledHelpPage();
  if (!page.isEmpty() && openURLInBrowser(page)) return;
  // After a failed server page the bundled one is written only now, and only to name its place in
  // the message; the browser is not asked a second time.
  QUrl bundled = fromServer ? bundledHelpPage() : page;
  QString text =
      bundled.isEmpty()
          ? "No browser could open the help, and the bundled help page could not be saved in " +
                QFile::decodeName(supportDir)
          : "No browser could open the help. The bundled help page is at " + bundled.toLocalFile();
  // Logged before the window is looked up, so the problem is recorded even when there is no hubs
  // window to show it in.
  vxLog(vxLogLevel::warning, "%s", text.toUtf8().constData());
  if (cntHub == nullptr) return;
  cntHub->statusLine()->setText(text);
  runAlertSheet(cntHub->getWindow(), "Vexlin Help", text);
}

QString WindowController::downloadFolder() {
  QString folder =
      QFile::decodeName(vxPrefs->getString(vxSettings::vxDownloadDirectory, downloadsDir));
  // Callers append names directly, so the result ends in a slash whatever the setting holds:
  // "/data" becomes "/data/", and openDownloadFolder then reveals "/data/.".
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

void WindowController::openDownloadFolder() {
  // The "." inside the folder makes the file manager open the folder itself.
  revealFile(downloadFolder() + ".");
}

// Null while no window of this program is active, for example when the user works in another one.
// The callers below test for that.
QWidget* WindowController::keyWindow() { return QApplication::activeWindow(); }

void WindowController::closeKeyWindow() {
  if (QWidget* window = keyWindow()) window->close();
}

void WindowController::miniKeyWindow() {
  if (QWidget* window = keyWindow()) window->showMinimized();
}

// Services.

void WindowController::connectToHub(const vxHubAddress& address, vxTextEncoding encoding) {
  vxLog(vxLogLevel::info, "Asked to connect to: %s", address.text().c_str());
  // A nick has to be settled before the hub is contacted, so this comes ahead of the connect.
  launch->ensureNick();
  if (cntHub == nullptr) return;
  HubTab* tab = cntHub->connect(address);
  // Nothing is read from the hub or sent to it before the tab's first poll.
  tab->dHubConnection()->setTextEncoding(encoding);
}

// The message controller gets the bytes as they came, while the notice decodes them as
// Windows-1252, the encoding people write in on a hub. A null text means that a conversation is
// opened without a line.
void WindowController::privateMessage(const char* text, const char* from, vxHubConnection* hub) {
  if (cntMessages == nullptr) return;
  cntMessages->postMessage(text, from, hub);
  // A line that arrived (not a conversation the user opened) is announced
  // while its window is not the one the user looks at.
  if (text != nullptr && tray_ != nullptr && !cntMessages->getWindow()->isActiveWindow())
    tray_->notify(DesktopTray::Notice::PrivateMessage,
                  "Private message from " + stringWithWindows1252(from),
                  stringWithWindows1252(text));
}

void WindowController::mentioned(const QString& hubName, const QString& line) {
  if (tray_ != nullptr)
    tray_->notify(DesktopTray::Notice::Mention, "Mentioned on " + hubName, line);
}

void WindowController::newSearchWindow(const QString& query) {
  if (cntSearch != nullptr) cntSearch->newSearchWindow(query);
}

void WindowController::requestConnectionTo(const char* nick, const char* preferedHubName,
                                           const char* preferedHubAddress) {
  if (cntHub != nullptr) cntHub->requestConnectionTo(nick, preferedHubName, preferedHubAddress);
}

// With no browser to hand the list to, this method frees it: first the data in the nodes, then the
// tree itself. Deleting the tree alone would not go through deleteAllData.
void WindowController::openFileBrowser(kovTree* root, const char* nick) {
  if (cntBrowser != nullptr) {
    cntBrowser->openFileBrowser(root, nick);
    return;
  }
  vxLog(vxLogLevel::warning, "No file browser for the list of %s", nick);
  root->deleteAllData();
  delete root;
}

void WindowController::fileListProgress(const char* nick, int64_t entries) {
  if (cntBrowser != nullptr) cntBrowser->fileListProgress(nick, entries);
}

void WindowController::fileListProblem(const char* nick, const char* problem) {
  if (cntBrowser != nullptr) cntBrowser->fileListProblem(nick, problem);
}

int64_t WindowController::pingTime(const char* nick) {
  // -1 stands for no known time when there is no listener to ask.
  if (searchListener == nullptr) return -1;
  return searchListener->pingTime(nick);
}

// Hub links.

bool WindowController::handleURL(const QUrl& url) {
  if (!url.isValid()) kovAssertionFailed("url != nil", __FILE__, __LINE__, __func__);
  return handleStringURL(url.toString());
}

bool WindowController::handleStringURL(const QString& text) {
  // The lossy form does not fail on odd characters; they become "?" and parsing decides. The bytes
  // are kept in a local because the log line below still uses them.
  WinLatinBytes bytes = lossyWinLatinString(text);
  vxURL* link = parseLink(bytes);
  if (link == nullptr) {
    vxLog(vxLogLevel::warning, "Not a hub link: %s", bytes.get());
    return false;
  }
  // The link is only lent to handleVXURL and is deleted right after, so nothing called from there
  // may keep the pointer.
  bool acted = handleVXURL(link);
  delete link;
  return acted;
}

bool WindowController::handleVXURL(const vxURL* link) {
  vxHubAddress address;
  // The address is filled in only when fromLink succeeds, so it is not used before that test.
  // During shutdown no new connection is started.
  if (link == nullptr || !vxHubAddress::fromLink(*link, &address) || shuttingDown) return false;
  // The link's requests are queued before the connection is asked for, so they are already waiting
  // when the hub comes up.
  queueLinkRequests(link, peerManager);
  connectToHub(address);
  return true;
}

// Menus.

QAction* WindowController::addItem(const char* itemTitle, void (WindowController::*command)()) {
  QAction* item = new QAction(QString::fromUtf8(itemTitle), this);
  item->setProperty("vexlinTitle", QString::fromUtf8(itemTitle));
  connect(item, &QAction::triggered, this, [this, item, command] {
    // Checked again at the click, because the enabled state shown may be up to half a second old,
    // for instance when the last hub has just gone.
    if (validateMenuItem(item)) (this->*command)();
  });
  items_.insert(QString::fromUtf8(itemTitle), item);
  // Items listed here are validated by title. Responder items go into responderItems_ instead, and
  // validateMenus walks through both.
  fixedItems_.append(item);
  return item;
}

QAction* WindowController::addResponderItem(const char* itemTitle, MenuAction action) {
  QAction* item = new QAction(QString::fromUtf8(itemTitle), this);
  item->setProperty("vexlinTitle", QString::fromUtf8(itemTitle));
  // No check is needed here, since sendToKeyWindow asks the active window again before it acts.
  connect(item, &QAction::triggered, this, [this, action] { sendToKeyWindow(action); });
  items_.insert(QString::fromUtf8(itemTitle), item);
  responderItems_.insert(item, action);
  return item;
}

void WindowController::makeMenuItems() {
  addResponderItem(kCustomizeToolbar, MenuAction::runToolbarCustomizationPalette);
  addResponderItem(kHideToolbar, MenuAction::toggleToolbarShown);
  addResponderItem(kAsList, MenuAction::viewAsList)->setShortcut(QKeySequence("Ctrl+1"));
  addResponderItem(kAsTable, MenuAction::viewAsTable)->setShortcut(QKeySequence("Ctrl+2"));
  addResponderItem(kAsColumns, MenuAction::viewAsColumns)->setShortcut(QKeySequence("Ctrl+3"));
  addResponderItem(kCloseTab, MenuAction::closeSelectedTab)
      ->setShortcut(QKeySequence("Ctrl+Shift+W"));
  addResponderItem(kRefresh, MenuAction::refreshContent)->setShortcut(QKeySequence::Refresh);
  addResponderItem(kBack, MenuAction::vxMoveBack)->setShortcut(QKeySequence::Back);
  addItem(kHubs, &WindowController::showHubs)->setShortcut(QKeySequence("Ctrl+Shift+H"));
  addItem(kMessages, &WindowController::showPrivateMessages)
      ->setShortcut(QKeySequence("Ctrl+Shift+M"));
  addItem(kSearch, &WindowController::blankSearchWindow)->setShortcut(QKeySequence::Find);
  addItem(kTransfers, &WindowController::showTransfers)->setShortcut(QKeySequence("Ctrl+Shift+T"));
  addItem(kConnect, &WindowController::showConnect)->setShortcut(QKeySequence("Ctrl+K"));
  addItem(kDownloads, &WindowController::openDownloadFolder)
      ->setShortcut(QKeySequence("Ctrl+Shift+D"));
  addItem(kClose, &WindowController::closeKeyWindow)->setShortcut(QKeySequence::Close);
  addItem(kMinimize, &WindowController::miniKeyWindow)->setShortcut(QKeySequence("Ctrl+M"));
  addItem(kHelp, &WindowController::showHelp)->setShortcut(QKeySequence::HelpContents);
  addItem(kAbout, &WindowController::showAbout);
  addItem(kPreferences, &WindowController::showSettings)->setShortcut(QKeySequence::Preferences);

  // Quit is made without addItem, so it is in neither list that validateMenus walks through and is
  // not disabled by it. The queued connection lets the menu finish handling the click before the
  // program starts to quit.
  QAction* quit = new QAction(kQuit, this);
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  items_.insert(kQuit, quit);

  // The operator menu is the hub window's; without one the two items still
  // exist, in a menu of their own.
  QMenu* opMenu = nullptr;
  if (cntHub != nullptr) opMenu = cntHub->opMenu();
  if (opMenu == nullptr) {
    mnuOp = new QMenu("Operator");
    // A QMenu cannot have this non-widget object as its parent, so its deletion is tied to the
    // destroyed signal instead.
    connect(this, &QObject::destroyed, mnuOp, &QObject::deleteLater);
    opMenu = mnuOp;
  } else {
    mnuOp = opMenu;
  }
  QAction* kick = nullptr;
  QAction* redirect = nullptr;
  // Items the hub window has already put into its menu are reused; adding them again would show
  // Kick or Redirect twice.
  for (QAction* item : opMenu->actions()) {
    if (item->text() == kKick) kick = item;
    if (item->text() == kRedirect) redirect = item;
  }
  if (kick == nullptr) kick = opMenu->addAction(kKick);
  if (redirect == nullptr) redirect = opMenu->addAction(kRedirect);
  // These items belong to the operator menu, so addResponderItem cannot make them; the loop gives
  // them the same title, command and table entries.
  for (auto [item, action] : {std::pair{kick, MenuAction::kickSelectedUser},
                              std::pair{redirect, MenuAction::redirectSelectedUser}}) {
    item->setProperty("vexlinTitle", item->text());
    connect(item, &QAction::triggered, this, [this, action] { sendToKeyWindow(action); });
    items_.insert(item->text(), item);
    responderItems_.insert(item, action);
  }
}

// Every bar shows the same QAction objects, so one change of state or text is seen in all windows.
// A null title stands for a separator, and a title with no item, such as Recent Hubs once its
// window is gone, is skipped.
QMenuBar* WindowController::makeMenuBar(QWidget* parent) {
  QMenuBar* bar = new QMenuBar(parent);
  auto menu = [this, bar](const char* name, std::initializer_list<const char*> titles) {
    QMenu* m = bar->addMenu(QString::fromUtf8(name));
    for (const char* t : titles) {
      if (t == nullptr)
        m->addSeparator();
      else if (QAction* item = items_.value(QString::fromUtf8(t)))
        m->addAction(item);
    }
    // States are refreshed just before a menu opens, so the user does not see those of the last
    // timer tick.
    connect(m, &QMenu::aboutToShow, this, &WindowController::validateMenus);
  };
  menu("&Vexlin", {kAbout, nullptr, kPreferences, nullptr, kQuit});
  menu("&View", {kCustomizeToolbar, kHideToolbar, nullptr, kAsList, kAsTable, kAsColumns, nullptr,
                 kCloseTab, kRefresh});
  menu("&Go", {kBack, nullptr, kHubs, kMessages, kSearch, kTransfers, kRecentHubs, nullptr,
               kConnect, kDownloads});
  menu("&Window", {kClose, kMinimize});
  menu("&Help", {kHelp});
  return bar;
}

void WindowController::installMenus(QWidget* window) {
  if (QMainWindow* main = qobject_cast<QMainWindow*>(window)) {
    main->setMenuBar(makeMenuBar(main));
    return;
  }
  // A window without a menu bar gets the bare actions, which is enough for their shortcuts to work
  // while it is active.
  for (QAction* item : items_) window->addAction(item);
}

// Every item of the menus and of the operator menu must be there, under
// the title the rules use.
void WindowController::setMenuActions() {
  // This bar is built only to be searched and is never shown. Deleting it leaves the items alone,
  // as they belong to this controller.
  QMenuBar* probe = makeMenuBar(nullptr);
  auto found = [&](const char* t) {
    QAction* item = items_.value(QString::fromUtf8(t));
    if (item == nullptr) return false;
    // Kick and Redirect are in no menu of the bar, so they are looked up in the operator menu.
    if (item->text() == kKick || item->text() == kRedirect) return mnuOp->actions().contains(item);
    for (QAction* menu : probe->actions())
      if (menu->menu() != nullptr && menu->menu()->actions().contains(item)) return true;
    return false;
  };
  bool mnuKick = found(kKick), mnuReDr = found(kRedirect), mnuRfsh = found(kRefresh),
       mnuSrch = found(kSearch), mnuMini = found(kMinimize), mnuClTb = found(kCloseTab),
       mnuClos = found(kClose), mnuAsLs = found(kAsList), mnuAsTb = found(kAsTable),
       mnuAsCl = found(kAsColumns), mnuBack = found(kBack), mnuCnnt = found(kConnect),
       mnuOpDl = found(kDownloads), mnuCustomizeToolbar = found(kCustomizeToolbar),
       mnuHideToolbar = found(kHideToolbar), mnuHelp = found(kHelp), mnuHubs = found(kHubs),
       mnuMsgs = found(kMessages), mnuTrns = found(kTransfers);
  delete probe;
  // About, Preferences, Quit and Recent Hubs are not part of this check; the last may rightly be
  // absent.
  if (!(mnuKick && mnuReDr && mnuRfsh && mnuSrch && mnuMini && mnuClTb && mnuClos && mnuAsLs &&
        mnuAsTb && mnuAsCl && mnuBack && mnuCnnt && mnuOpDl && mnuCustomizeToolbar &&
        mnuHideToolbar && mnuHelp && mnuHubs && mnuMsgs && mnuTrns))
    kovAssertionFailed(
        "mnuKick && mnuReDr && mnuRfsh && mnuSrch && mnuMini && mnuClTb && mnuClos && mnuAsLs && "
        "mnuAsTb && mnuAsCl && mnuBack && mnuCnnt && mnuOpDl && mnuCustomizeToolbar && "
        "mnuHideToolbar && mnuHelp && mnuHubs && mnuMsgs && mnuTrns",
        __FILE__, __LINE__, __func__);
}

QAction* WindowController::menuItem(const QString& itemTitle) const {
  // The key is the title the item was made with, not the text it shows now; an unknown title gives
  // null.
  return items_.value(itemTitle, nullptr);
}

bool WindowController::numberOfConnectedHubsIsPositive() {
  if (cntHub != nullptr) return cntHub->numberOfConnectedHubs() > 0;
  return false;
}

// Responder items are judged by the active window and the others by title. During shutdown the
// answer is no for all of them.
bool WindowController::validateMenuItem(QAction* item) {
  if (shuttingDown) return false;
  auto responder = responderItems_.find(item);
  if (responder != responderItems_.end()) return keyWindowResponds(responder.value());
  QString t = title(item);
  for (const char* always : kAlwaysEnabled)
    if (t == QString::fromUtf8(always)) return true;
  if (t == kSearch) return numberOfConnectedHubsIsPositive();
  if (t == kClose || t == kMinimize) return keyWindow() != nullptr;
  // A title without a rule stays disabled, so a new item made with addItem must get a test above
  // or an entry in kAlwaysEnabled.
  return false;
}

void WindowController::validateMenus() {
  // Once shutdown has begun the controllers whose items are validated go
  // away one by one; a focus change then must not reach them.
  if (shutingDown()) return;
  for (QAction* item : fixedItems_) item->setEnabled(validateMenuItem(item));
  for (auto it = responderItems_.begin(); it != responderItems_.end(); ++it)
    it.key()->setEnabled(validateMenuItem(it.key()));
  // The toolbar item names what it will do.
  QWidget* window = keyWindow();
  // findChild also looks through nested widgets, so the toolbar need not be a direct child of the
  // window.
  Toolbar* toolbar = window != nullptr ? window->findChild<Toolbar*>() : nullptr;
  // The item is used without a null test, so validateMenus must not run before makeMenuItems.
  items_.value(kHideToolbar)
      ->setText(toolbar != nullptr && toolbar->isHidden() ? kShowToolbar : kHideToolbar);
}

bool WindowController::keyWindowResponds(MenuAction action) {
  QWidget* window = keyWindow();
  if (window == nullptr) return false;
  MenuResponder* responder = menuResponderFor(window);
  // The window's own responder comes first; the toolbar is asked only when there is none or it
  // declines. sendToKeyWindow follows the same order, and the two have to stay in step or an
  // enabled item would do nothing.
  if (responder != nullptr && responder->respondsToMenuAction(action)) return true;
  Toolbar* toolbar = window->findChild<Toolbar*>();
  if (toolbar == nullptr) return false;
  if (action == MenuAction::runToolbarCustomizationPalette)
    return toolbar->allowsUserCustomization();
  // Any toolbar can be shown or hidden, while customizing depends on its permission. A toolbar
  // answers no other command.
  return action == MenuAction::toggleToolbarShown;
}

void WindowController::sendToKeyWindow(MenuAction action) {
  QWidget* window = keyWindow();
  // Tested again here, as the active window may have changed since the item was enabled.
  if (window == nullptr || shuttingDown) return;
  MenuResponder* responder = menuResponderFor(window);
  if (responder != nullptr && responder->respondsToMenuAction(action)) {
    responder->performMenuAction(action);
    // Without this return a command the responder has carried out would reach the toolbar too, and
    // toggling twice would undo itself.
    return;
  }
  Toolbar* toolbar = window->findChild<Toolbar*>();
  if (toolbar == nullptr) return;
  if (action == MenuAction::runToolbarCustomizationPalette) toolbar->runCustomizationPalette();
  if (action == MenuAction::toggleToolbarShown) toolbar->toggleShown();
}

// The About window.

void WindowController::makeAboutWindow() {
  // The window has no parent widget, so releaseControllers has to delete it.
  winAbout = new QWidget(nullptr, Qt::Dialog);
  winAbout->setObjectName("winAbout");
  winAbout->setWindowTitle(kAbout);
  winAbout->setWindowIcon(namedImage("vexlin"));
  QVBoxLayout* layout = new QVBoxLayout(winAbout);
  QLabel* icon = new QLabel;
  icon->setPixmap(namedImage("vexlin").pixmap(64, 64));
  icon->setAlignment(Qt::AlignHCenter);
  QLabel* name = new QLabel(QString("<b>Vexlin</b> %1").arg(kVersion));
  name->setAlignment(Qt::AlignHCenter);
  QLabel* about = new QLabel(
      "A client for hub-based file sharing and chat:\n"
      "public and private chat, searching, file lists and transfers.");
  about->setAlignment(Qt::AlignHCenter);
  aboutIdentity = new QLabel;
  // The label shows the user's nick. As plain text, a nick like "<b>x</b>" appears as typed and is
  // not read as markup.
  aboutIdentity->setTextFormat(Qt::PlainText);
  aboutIdentity->setAlignment(Qt::AlignHCenter);
  aboutIdentity->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The casts give the list one element type; without them the range could not be deduced from
  // QLabel and QWidget pointers if the types were mixed.
  for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(name),
                     static_cast<QWidget*>(about), static_cast<QWidget*>(aboutIdentity)})
    layout->addWidget(w);
  layout->setContentsMargins(24, 18, 24, 18);
  layout->setSpacing(10);
  refreshAboutWindow();
}

void WindowController::refreshAboutWindow() {
  // May be called during the launch, before the window or the user exists; the call then does
  // nothing, and makeAboutWindow fills in the text later.
  if (aboutIdentity == nullptr || mySelf == nullptr || supportDir == nullptr) return;
  const char* nick = mySelf->getNick();
  QString who = nick[0] != '\0' ? stringWithWinLatinString(nick) : QString("(no nick chosen yet)");
  // The two-argument arg replaces both places in one pass, so a nick that contains "%2" is shown
  // as it is and not filled with the folder.
  aboutIdentity->setText(
      QString("Your nick: %1\nSettings and log: %2").arg(who, QFile::decodeName(supportDir)));
}

// Null controllers are passed over, so the list is right during shutdown too. toggleWindows raises
// windows in this order, which leaves the last one in front.
QList<QWidget*> WindowController::controllerWindows() const {
  QList<QWidget*> windows;
  if (cntHub != nullptr) windows.append(cntHub->getWindow());
  if (cntConnect != nullptr) windows.append(cntConnect->getWindow());
  if (cntMessages != nullptr) windows.append(cntMessages->getWindow());
  if (cntTransfers != nullptr) windows.append(cntTransfers->getWindow());
  if (cntSettings != nullptr) windows.append(cntSettings->getWindow());
  if (cntSearch != nullptr) windows.append(cntSearch->windows());
  if (cntBrowser != nullptr) windows.append(cntBrowser->getWindows());
  if (winAbout != nullptr) windows.append(winAbout);
  return windows;
}
