/*
 * Launches the whole WindowController on a throwaway profile and drives it through menu items,
 * links, environment variables and the settings file, then checks the log, the windows and the
 * files left behind. The fixture prepares folders and environment, the tests start the program
 * with launchCapturingLog, and some end it with quitCapturingLog, which adds to the same log file.
 * The single controller, the toolbar items, the images and descriptor 1 are shared by the whole
 * process, so TearDown has to put them back before the next test. Menu rules depend on the active
 * window, which is why several tests hide windows and wait for activation.
 */
#include "WindowController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "ChildProcess.h"
#include "DesktopServices.h"
#include "HubController.h"
#include "LogCapture.h"
#include "MenuResponder.h"
#include "QtTestSupport.h"
#include "SceneHooks.h"
#include "ScratchFolder.h"
#include "SearchController.h"
#include "ShellGlobals.h"
#include "TestFiles.h"
#include "Toolbar.h"
#include "ToolbarCustomizeDialog.h"
#include "ToolbarDataSource.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxSettingsKeys.h"
#include "vxURL.h"

namespace {

// An empty line in the text becomes an empty string, which the launch order test looks for; a
// newline at the very end adds no extra entry.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A window that takes "Refresh" and nothing else.
class RefreshingWindow : public QMainWindow, public MenuResponder {
 public:
  bool respondsToMenuAction(MenuAction action) override {
    return action == MenuAction::refreshContent;
  }
  // Actions are kept in the order they arrive, so a test can check both which ones came and that
  // none came twice.
  void performMenuAction(MenuAction action) override { performed.push_back(action); }
  std::vector<MenuAction> performed;
};

// Each test launches the program on a profile of its own (HOME and
// XDG_DATA_HOME in a fresh folder). The launch builds the images and the
// toolbar items itself, so the copies the test environment keeps are put
// away meanwhile. Standard output, the log, goes to a file the test reads.
class MainController : public testing::Test {
 protected:
  // The environment is set before the folder table is built and before any launch, so that both
  // work in the fresh folders and not in the real home. A failed ASSERT here keeps the test body
  // from running.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    home_ = (root_.path() + "/home").toStdString();
    data_ = (root_.path() + "/data").toStdString();
    QDir().mkpath(QString::fromStdString(home_));
    QDir().mkpath(QString::fromStdString(data_ + "/Vexlin"));
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", "", 1);
    setenv("VEXLIN_AD_URL", "", 1);
    unsetenv("VEXLIN_HELP_URL");
    ToolbarDataSource::cleanupGlobals();
    releaseGlobalImages();
    buildFolderTable();
  }

  // Runs after a failed ASSERT as well, so it copes with a half-finished test: deleting a null
  // controller does nothing, and stopCapture gives standard output back only if it is still
  // redirected. The controller goes before the folder table it was launched on, and the images and
  // toolbar items that SetUp put away are made again last.
  void TearDown() override {
    delete controller_;
    controller_ = nullptr;
    stopCapture();
    releaseFolderTable();
    loadGlobalImages();
    ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  }

  std::string profileFile(const char* name) { return data_ + "/Vexlin/" + name; }

  void writeSettings(const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the launch reads it. Call this before launchCapturingLog.
    std::ofstream(profileFile("VXSettings.config"), std::ios::binary) << text;
  }

  // Test failures are printed on standard output too, so the capture
  // covers only the program's own steps.
  void launchCapturingLog() {
    // Truncating starts a new log, while quitCapturingLog appends; a test that does both reads
    // launch and shutdown as one sequence.
    startCapture(O_TRUNC);
    controller_ = new WindowController();
    stopCapture();
  }

  void quitCapturingLog() {
    startCapture(O_APPEND);
    // This runs the shutdown steps but leaves the object alive, so a test can still ask it
    // questions; TearDown deletes it.
    controller_->applicationWillTerminate();
    stopCapture();
  }

  // Redirects descriptor 1 itself, so output is caught whichever way the program writes to it.
  // Each call must be paired with stopCapture, since a second start would overwrite the saved
  // descriptor.
  void startCapture(int mode) {
    // Text still in the buffer belongs to the real output and would otherwise land in the log.
    fflush(stdout);
    // The duplicate keeps the real output open while descriptor 1 points to the file; stopCapture
    // needs it to switch back.
    savedStdout_ = dup(1);
    int log = open(logPath().c_str(), O_WRONLY | O_CREAT | mode, 0600);
    ASSERT_GE(log, 0);
    dup2(log, 1);
    // Descriptor 1 now refers to the file on its own, so the first descriptor is no longer needed.
    close(log);
  }

  void stopCapture() {
    // A value of -1 means nothing is captured, which makes an extra call harmless.
    if (savedStdout_ < 0) return;
    // Flushing before the switch sends the last buffered lines to the log and not to the real
    // output.
    fflush(stdout);
    dup2(savedStdout_, 1);
    close(savedStdout_);
    savedStdout_ = -1;
  }

  std::vector<std::string> logLines() {
    fflush(stdout);
    return linesOf(readFile(logPath()));
  }

  std::string logPath() { return (root_.path() + "/captured.log").toStdString(); }

  QTemporaryDir root_;
  std::string home_;
  std::string data_;
  int savedStdout_ = -1;
  // Owned by the fixture. A test that deletes it early must set it back to null, or TearDown would
  // delete it a second time.
  WindowController* controller_ = nullptr;
};

// Finds the first line that equals the text as a whole, not one that merely contains it, and gives
// -1 when there is none.
int indexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST_F(MainController, LaunchAndShutdownRunTheirStepsInOrder) {
  launchCapturingLog();
  // The shutdown's first step is a debug trace; the launch has applied the
  // DebugLog setting by now, so the traces are turned on after it.
  ScopedDebugLog traces;
  std::string downloads = home_ + "/Downloads/Vexlin Downloads/";
  quitCapturingLog();
  std::vector<std::string> lines = logLines();

  // Settings, toolbar items, own list, then the completed-transfers folder
  // (empty by default) as a line of its own, then the windows.
  std::vector<int> order = {
      indexOf(lines, "vxPrefs[\"vxDownloadDirectory\"] = " + downloads),
      indexOf(lines, "Toolbar items ready"),
      indexOf(lines, "Creating File List"),
      indexOf(lines, "Done Creating File List"),
      indexOf(lines, "Windows ready"),
      indexOf(lines, "dealloc - window controller"),
      indexOf(lines, "Settings written, goodbye"),
  };
  for (size_t i = 0; i < order.size(); i++) {
    // This has to be an ASSERT: a missing step is -1, and the positions are used below as bounds
    // into the log.
    ASSERT_GE(order[i], 0) << "step " << i << " is missing from the log";
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << "step " << i << " is out of order";
    }
  }
  bool completedFolderShown = false;
  for (int i = order[3] + 1; i < order[4]; i++) completedFolderShown |= lines[i].empty();
  EXPECT_TRUE(completedFolderShown) << "the completed-transfers folder comes before the windows";
}

TEST_F(MainController, QuitWritesSettingsAndSharedFoldersEvenWhenNothingChanged) {
  launchCapturingLog();
  std::string settings = profileFile("VXSettings.config");
  std::string shared = profileFile("VXSharedFolders.config");
  // Both files are removed after the launch, so finding them later proves that quitting wrote
  // them.
  remove(settings.c_str());
  remove(shared.c_str());

  quitCapturingLog();

  EXPECT_TRUE(QFile::exists(QString::fromStdString(settings)));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(shared)));
  EXPECT_TRUE(controller_->shutingDown());
  // The menus do nothing once the program is ending.
  EXPECT_FALSE(controller_->validateMenuItem(controller_->menuItem("Hubs")));
}

TEST_F(MainController, EveryItemHasItsTitleInItsMenu) {
  launchCapturingLog();
  struct Item {
    const char* menu;
    const char* title;
  };
  const Item items[] = {
      {"View", "Customize Toolbar…"},
      {"View", "Hide Toolbar"},
      {"View", "as List"},
      {"View", "as Table"},
      {"View", "as Columns"},
      {"View", "Close Tab"},
      {"View", "Refresh"},
      {"Go", "Back"},
      {"Go", "Hubs"},
      {"Go", "Messages"},
      {"Go", "Search"},
      {"Go", "Transfers"},
      {"Go", "Connect to Hub..."},
      {"Go", "Go to Downloads..."},
      {"Window", "Close"},
      {"Window", "Minimize"},
      {"Help", "Vexlin Help"},
      {"Vexlin", "About Vexlin"},
      {"Vexlin", "Preferences..."},
  };
  // Without a parent the bar belongs to the test, which deletes it below.
  QMenuBar* bar = controller_->makeMenuBar(nullptr);
  for (const Item& item : items) {
    QMenu* menu = nullptr;
    // Menu titles may carry an & that marks the shortcut letter, so it is taken out before
    // comparing; this changes a copy, not the menu.
    for (QAction* entry : bar->actions())
      if (entry->text().remove('&') == item.menu) menu = entry->menu();
    ASSERT_NE(menu, nullptr) << item.menu;
    QAction* action = controller_->menuItem(QString::fromUtf8(item.title));
    ASSERT_NE(action, nullptr) << item.title;
    EXPECT_TRUE(menu->actions().contains(action)) << item.title << " is not in " << item.menu;
  }
  delete bar;
  // The operator menu of the user lists holds the other two.
  QMenu* op = controller_->operatorMenu();
  ASSERT_NE(op, nullptr);
  EXPECT_TRUE(op->actions().contains(controller_->menuItem("Kick")));
  EXPECT_TRUE(op->actions().contains(controller_->menuItem("Redirect")));
}

TEST_F(MainController, MenuItemsFollowTheRulesWithAndWithoutAKeyWindow) {
  launchCapturingLog();
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  // Losing activation is reported through events, so they are pumped for up to two seconds until
  // no window is active.
  ASSERT_TRUE(pumpUntil([] { return QApplication::activeWindow() == nullptr; }, 2000));

  // A missing title is reported by EXPECT and then counts as disabled. ASSERT cannot be used here
  // because the lambda returns a value.
  auto enabled = [this](const char* title) {
    QAction* item = controller_->menuItem(QString::fromUtf8(title));
    EXPECT_NE(item, nullptr) << title;
    return item != nullptr && controller_->validateMenuItem(item);
  };
  for (const char* always : {"Vexlin Help", "Hubs", "Messages", "Transfers", "Connect to Hub...",
                             "Go to Downloads...", "Preferences...", "About Vexlin"})
    EXPECT_TRUE(enabled(always)) << always;
  // No hub is connected and no window is key.
  for (const char* off : {"Search", "Close", "Minimize", "Refresh", "Back", "Close Tab",
                          "Customize Toolbar…", "Hide Toolbar", "Kick", "Redirect"})
    EXPECT_FALSE(enabled(off)) << off;

  RefreshingWindow window;
  // The window is registered as its own responder, which is how the menus find the object to ask
  // about an action.
  setMenuResponder(&window, &window);
  Toolbar* toolbar = new Toolbar("testToolbar", &window);
  window.addToolBar(toolbar);
  window.show();
  window.activateWindow();
  // The rules look at the active window, and activation takes effect only once the window system
  // has answered.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  for (const char* on : {"Close", "Minimize", "Refresh", "Customize Toolbar…", "Hide Toolbar"})
    EXPECT_TRUE(enabled(on)) << on;
  // The responder says no to everything but a refresh, so Back stays off even though a window is
  // now key.
  for (const char* off : {"Back", "as List", "Close Tab", "Kick", "Search"})
    EXPECT_FALSE(enabled(off)) << off;

  controller_->validateMenus();  // as when a menu opens
  // The responder items go to the key window's controller, and the
  // toolbar items to the key window's toolbar when its controller has no
  // say in them.
  controller_->menuItem("Refresh")->trigger();
  EXPECT_EQ(window.performed, std::vector<MenuAction>{MenuAction::refreshContent});
  controller_->menuItem("Hide Toolbar")->trigger();
  EXPECT_TRUE(toolbar->isHidden());
  controller_->validateMenus();
  // The action is still found under its first title although its text has changed, so lookups do
  // not follow the displayed text.
  EXPECT_EQ(controller_->menuItem("Hide Toolbar")->text(), "Show Toolbar");
  controller_->validateMenus();
  controller_->menuItem("Back")->trigger();
  // The window does not respond to Back, so the record still holds just the one refresh.
  EXPECT_EQ(window.performed.size(), 1u);

  controller_->menuItem("Close")->trigger();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainController, TheHubsWindowsToolbarItemsActOnItsToolbar) {
  launchCapturingLog();
  HubController* hubs = controller_->getHubController();
  // Hiding the other windows leaves the hubs window as the one to become active.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != hubs->getWindow()) w->hide();
  hubs->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(hubs->getWindow()));
  QAction* customize = controller_->menuItem(QString::fromUtf8("Customize Toolbar…"));
  QAction* hide = controller_->menuItem("Hide Toolbar");
  EXPECT_TRUE(controller_->validateMenuItem(customize));
  EXPECT_TRUE(controller_->validateMenuItem(hide));

  customize->trigger();
  ToolbarCustomizeDialog* palette = hubs->getWindow()->findChild<ToolbarCustomizeDialog*>();
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(palette->isVisible());
  palette->reject();
  // The palette had taken the activation; the next menu item acts on the hubs window only after
  // that is active again.
  ASSERT_TRUE(QTest::qWaitForWindowActive(hubs->getWindow()));

  hide->trigger();
  EXPECT_TRUE(hubs->toolbar()->isHidden());
  // The title is brought up to date by validation, not by the trigger, so it is read after this
  // call.
  controller_->validateMenus();
  EXPECT_EQ(hide->text(), "Show Toolbar");
  hide->trigger();
  EXPECT_FALSE(hubs->toolbar()->isHidden());
}

TEST_F(MainController, HubLinksQueueWhatTheyNameAndOpenATabEachTime) {
  launchCapturingLog();
  HubController* hubs = controller_->getHubController();
  ASSERT_NE(hubs, nullptr);
  // The tabs are counted from whatever the launch left open, not from zero.
  int tabs = hubs->hubTabs().size();
  vxQueue* queue = peerManager->getQueue();

  struct Case {
    const char* text;
    bool acted;
    const char* queuedNick;
  };
  // A link needs the two slashes, and its scheme may be in capitals. The first part of the path is
  // the nick and the rest names a file or folder, so the last link queues under bob. The address
  // is on the loopback, and the expected tab and queue entries do not wait for a hub to answer.
  const Case cases[] = {
      {"not a link", false, nullptr},
      {"vxhub:127.0.0.1:1", false, nullptr},
      {"vxhub://127.0.0.1:1", true, nullptr},
      {"VXHUB://127.0.0.1:1/", true, nullptr},
      {"vxhub://127.0.0.1:1/alice/", true, "alice"},
      {"vxhub://127.0.0.1:1/bob/Music/Live/track.mp3", true, "bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(controller_->handleStringURL(c.text), c.acted);
    if (c.acted) tabs++;
    EXPECT_EQ(hubs->hubTabs().size(), tabs);
    if (c.queuedNick != nullptr) {
      EXPECT_TRUE(queue->hasFiles(c.queuedNick));
    }
  }
  startCapture(O_TRUNC);
  // The result is kept and checked after the capture, because a failure message would otherwise go
  // into the log.
  bool handled = controller_->handleURL(QUrl("vxhub://127.0.0.1:1/carol"));
  stopCapture();
  EXPECT_TRUE(handled);
  EXPECT_GE(indexOf(logLines(), "Asked to connect to: 127.0.0.1:1"), 0);
  EXPECT_TRUE(queue->hasFiles("carol"));

  // A link object that was never filled names no hub and is refused, as is a null pointer.
  vxURL noHub;
  EXPECT_FALSE(controller_->handleVXURL(&noHub));
  EXPECT_FALSE(controller_->handleVXURL(nullptr));
  // The four accepted links in the table are already in tabs; the one more is carol's, and the two
  // refusals added none.
  EXPECT_EQ(hubs->hubTabs().size(), tabs + 1);
}

TEST_F(MainController, SearchIsEnabledOnceAHubIsConnected) {
  std::string hubProgram = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";
  ASSERT_EQ(access(hubProgram.c_str(), X_OK), 0) << hubProgram << " is built before this test";
  ChildProcess hub;
  // Port 0 lets the system pick a free port, so the hub has to tell which one it got.
  ASSERT_TRUE(hub.start(hubProgram, {"--port", "0"}));
  std::string line;
  ASSERT_TRUE(hub.waitForLine("listening on ", line, 5000));
  // The prefix "listening on " is 13 characters long, so what remains is the address by itself.
  std::string address = line.substr(line.find("listening on ") + 13);

  writeSettings("vxName: tester\nActiveMode: False\n");
  launchCapturingLog();
  QAction* search = controller_->menuItem("Search");
  EXPECT_FALSE(controller_->validateMenuItem(search));

  ASSERT_TRUE(controller_->handleStringURL(QString::fromStdString("vxhub://" + address)));
  HubController* hubs = controller_->getHubController();
  // The tab opens at once but the connection is made in the background, hence the wait of up to
  // ten seconds.
  EXPECT_TRUE(pumpUntil([hubs] { return hubs->numberOfConnectedHubs() > 0; }, 10000));
  EXPECT_TRUE(controller_->validateMenuItem(search));
  delete controller_;
  // Cleared because TearDown deletes this pointer too.
  controller_ = nullptr;
  hub.stop();
}

TEST_F(MainController, CoreTextIsShownAsItsLatin1Characters) {
  writeSettings("vxName: Ren\xe9\n");
  launchCapturingLog();
  controller_->showAbout();
  bool shown = false;
  // The nick is only part of a label's text and any label may hold it, so all of them are searched
  // for the phrase.
  for (QLabel* label : controller_->aboutWindow()->findChildren<QLabel*>())
    shown = shown || label->text().contains(QString::fromUtf8("Your nick: René"));
  EXPECT_TRUE(shown);

  // A settings change reaches the identity, the window and the file.
  vxPrefs->setString(vxSettings::vxName, "Zo\xeb");
  // The new value is already in the preferences; this call is what has to carry it to the open
  // About window and to the settings file.
  controller_->settingsDidUpdate(false);
  bool updated = false;
  for (QLabel* label : controller_->aboutWindow()->findChildren<QLabel*>())
    updated = updated || label->text().contains(QString::fromUtf8("Your nick: Zoë"));
  EXPECT_TRUE(updated);
  // The file must hold the single byte 0xEB, not the two bytes that UTF-8 would use for the same
  // letter.
  EXPECT_NE(readFile(profileFile("VXSettings.config")).find("vxName: Zo\xeb"), std::string::npos);
}

TEST_F(MainController, HelpGoesToTheServerOrToTheBundledPage) {
  launchCapturingLog();
  // Set after the launch, so the address has to be read when the help is asked for and not kept
  // from the start.
  setenv("VEXLIN_HELP_URL", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(WindowController::helpURL(), QUrl("http://127.0.0.1:9/?Page=OSXHelp"));
  setenv("VEXLIN_HELP_URL", "", 1);
  // An empty address gives an empty URL, the case in which the bundled page is used.
  EXPECT_TRUE(WindowController::helpURL().isEmpty());

  QUrl page = WindowController::bundledHelpPage();
  ASSERT_TRUE(page.isLocalFile());
  EXPECT_EQ(page.toLocalFile().toStdString(), profileFile("help.html"));
  // The page is compiled into the program as a resource, which a browser cannot open, so the
  // profile must hold an exact copy of it.
  QFile bundled(":/help.html");
  ASSERT_TRUE(bundled.open(QIODevice::ReadOnly));
  EXPECT_EQ(readFile(profileFile("help.html")), bundled.readAll().toStdString());
  unsetenv("VEXLIN_HELP_URL");
}

// A desktop where nothing opens the help (no browser): the person learns
// where the bundled page is, whether the help would come from a server or
// from the bundled page.
TEST_F(MainController, HelpWithNoBrowserSaysWhereTheBundledPageIs) {
  launchCapturingLog();
  std::vector<QUrl> tried;
  setUrlOpener([&](const QUrl& url) {
    tried.push_back(url);
    return false;
  });
  HubController* hubs = controller_->getHubController();
  ASSERT_NE(hubs, nullptr);
  const QString said = "No browser could open the help. The bundled help page is at " +
                       QString::fromStdString(profileFile("help.html"));
  for (const char* server : {"", "http://127.0.0.1:9/"}) {
    SCOPED_TRACE(server);
    setenv("VEXLIN_HELP_URL", server, 1);
    tried.clear();
    controller_->showHelp();
    // Just one address is tried: when the server's page fails to open, the bundled page is named
    // in the message but not opened.
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0], server[0] == '\0'
                            ? QUrl::fromLocalFile(QString::fromStdString(profileFile("help.html")))
                            : WindowController::helpURL());
    EXPECT_EQ(hubs->statusLine()->text(), said);
    QMessageBox* alert = hubs->getWindow()->findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), said);
    alert->accept();
    // A dialog deleted through deleteLater goes away only when that event is handled. Sending such
    // events now keeps the next round from finding the old alert.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(profileFile("help.html"))));
  }
  setUrlOpener(nullptr);
  unsetenv("VEXLIN_HELP_URL");
}

TEST_F(MainController, DownloadFolderIsTheSettingOrTheDefault) {
  launchCapturingLog();
  EXPECT_EQ(WindowController::downloadFolder().toStdString(),
            home_ + "/Downloads/Vexlin Downloads/");
  vxPrefs->setString(vxSettings::vxDownloadDirectory, "/srv/incoming");
  // A setting without a final slash gets one, so file names can be appended directly.
  EXPECT_EQ(WindowController::downloadFolder(), "/srv/incoming/");
}

TEST_F(MainController, ThereIsOnlyOneMainController) {
  // Asking for the controller before it has been made is an internal error, not a null result.
  EXPECT_ASSERTION(WindowController::getWindowController(), "theController != nil");
  launchCapturingLog();
  EXPECT_EQ(WindowController::getWindowController(), controller_);
  EXPECT_ASSERTION(new WindowController(), "theController == nil");
}

// What the scene hooks were handed during one launch.
struct SeenScenes {
  int connect = 0;
  int transfers = 0;
  int browser = 0;
  int search = 0;
  SearchController* searches = nullptr;
};
// The hooks are lambdas that capture nothing, so what they see has to go into a global; the test
// clears it before the launch.
SeenScenes seenScenes;

TEST_F(MainController, SceneHooksSeeEachWindowOnceAsItIsMadeAndOnlyTheFirstSearch) {
  seenScenes = {};
  sceneHooks.connectWindowMade = [](ConnectController* c) { seenScenes.connect += c != nullptr; };
  sceneHooks.transfersWindowMade = [](TranferController* t) {
    seenScenes.transfers += t != nullptr;
  };
  sceneHooks.fileBrowserMade = [](FileBrowser* b) { seenScenes.browser += b != nullptr; };
  sceneHooks.firstSearchWindowMade = [](SearchController* searches, Searcher* window) {
    seenScenes.search += window != nullptr;
    seenScenes.searches = searches;
  };
  launchCapturingLog();
  EXPECT_EQ(seenScenes.connect, 1);
  EXPECT_EQ(seenScenes.transfers, 1);
  EXPECT_EQ(seenScenes.browser, 1);
  EXPECT_EQ(seenScenes.search, 0) << "no search window is open yet";
  // Two search windows are opened, yet the hook must be called for the first one only.
  controller_->blankSearchWindow();
  controller_->blankSearchWindow();
  EXPECT_EQ(seenScenes.search, 1);
  EXPECT_EQ(seenScenes.searches, controller_->getSearchController());
  // Cleared so that launches in later tests do not call these hooks.
  sceneHooks = {};
}
