// The tray icon, the notifications and what closing windows does, in the
// launched program (a profile of its own per test).

#include "DesktopTray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "HubController.h"
#include "HubTab.h"
#include "PrivateMessageController.h"
#include "QtTestSupport.h"
#include "ShellGlobals.h"
#include "ToolbarDataSource.h"
#include "TranferController.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxSettingsKeys.h"
#include "vxTransferRow.h"

namespace {

std::string rate(double bps) {
  char* text = formatByteRate(bps);
  std::string copy = text;
  kovFree(text);
  return copy;
}

class Tray : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    std::string home = (root_.path() + "/home").toStdString();
    std::string data = (root_.path() + "/data").toStdString();
    QDir().mkpath(QString::fromStdString(home));
    QDir().mkpath(QString::fromStdString(data + "/Vexlin"));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", "", 1);
    setenv("VEXLIN_AD_URL", "", 1);
    ToolbarDataSource::cleanupGlobals();
    releaseGlobalImages();
    buildFolderTable();
    controller_ = new WindowController();
    tray_ = controller_->tray();
    ASSERT_NE(tray_, nullptr);
  }

  void TearDown() override {
    delete controller_;
    controller_ = nullptr;
    QGuiApplication::setQuitOnLastWindowClosed(true);
    releaseFolderTable();
    loadGlobalImages();
    ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  }

  QMainWindow* hubsWindow() { return controller_->getHubController()->getWindow(); }

  QTemporaryDir root_;
  WindowController* controller_ = nullptr;
  DesktopTray* tray_ = nullptr;
};

TEST_F(Tray, MenuOffersShowHideAndQuitAndTheTooltipFollowsTheTransfersRates) {
  QStringList titles;
  for (QAction* item : tray_->menu()->actions())
    if (!item->isSeparator()) titles.append(item->text());
  EXPECT_EQ(titles, QStringList({"Show/Hide", "Quit Vexlin"}));
  // The Quit item is the menus' own.
  EXPECT_EQ(tray_->menu()->actions().last(), controller_->menuItem("Quit Vexlin"));

  emit controller_->getTransfersController()->ratesSampled(2048, 512000);
  QString tip = tray_->toolTip();
  EXPECT_TRUE(tip.contains(QString::fromStdString("Up: " + rate(2048)))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QString::fromStdString("Down: " + rate(512000)))) << tip.toStdString();
}

TEST_F(Tray, ShowHideHidesTheShownWindowsAndBringsTheSameOnesBack) {
  controller_->showHubs();
  controller_->showTransfers();
  QWidget* transfers = controller_->getTransfersController()->getWindow();
  ASSERT_TRUE(hubsWindow()->isVisible() && transfers->isVisible());
  tray_->showHideItem()->trigger();
  EXPECT_FALSE(hubsWindow()->isVisible());
  EXPECT_FALSE(transfers->isVisible());
  tray_->showHideItem()->trigger();
  EXPECT_TRUE(hubsWindow()->isVisible());
  EXPECT_TRUE(transfers->isVisible());
  EXPECT_FALSE(controller_->getMessagesController()->getWindow()->isVisible());
}

struct CloseCase {
  bool keepRunning;
  bool trayAvailable;
  bool quits;
};

// Closing the hubs window ends the program unless it may stay in a tray;
// the last window closed does likewise.
TEST_F(Tray, ClosingTheHubsWindowQuitsUnlessTheProgramKeepsRunningInATray) {
  const CloseCase cases[] = {
      {false, false, true},
      {false, true, true},
      {true, false, true},  // no tray to come back through
      {true, true, false},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "keep " << c.keepRunning << " tray " << c.trayAvailable);
    vxPrefs->setBool(vxSettings::keepRunningInTraySetting, c.keepRunning);
    tray_->assumeTrayAvailable(c.trayAvailable);
    controller_->settingsDidUpdate(false);
    EXPECT_EQ(QGuiApplication::quitOnLastWindowClosed(), c.quits);
    controller_->showHubs();
    controller_->showTransfers();
    QSignalSpy quit(controller_, &WindowController::quitRequested);
    hubsWindow()->close();
    EXPECT_FALSE(hubsWindow()->isVisible());
    EXPECT_EQ(quit.count(), c.quits ? 1 : 0);
    // Other windows close without asking.
    controller_->getTransfersController()->getWindow()->close();
    EXPECT_EQ(quit.count(), c.quits ? 1 : 0);
  }
}

TEST_F(Tray, NotificationsForPrivateMessagesAndFinishedDownloadsFollowTheirSettings) {
  QSignalSpy notified(tray_, &DesktopTray::notified);
  HubTab* tab = controller_->getHubController()->connect(typedHubAddress("127.0.0.1:9"));
  ASSERT_NE(tab, nullptr);
  controller_->privateMessage("<bob> hello there", "bob", tab->dHubConnection());
  ASSERT_EQ(notified.count(), 1);
  EXPECT_EQ(notified[0][0].toString(), "Private message from bob");
  EXPECT_EQ(notified[0][1].toString(), "<bob> hello there");
  // Opening a conversation is no message.
  controller_->privateMessage(nullptr, "cy", tab->dHubConnection());
  EXPECT_EQ(notified.count(), 1);

  TranferController* transfers = controller_->getTransfersController();
  transfers->fileAdded(makeTransferRow(kRowStatusCompleted, 0, 10, 10, "/tmp/song.mp3",
                                       "Music\\song.mp3", "bob", ""));
  ASSERT_EQ(notified.count(), 2);
  EXPECT_EQ(notified[1][0].toString(), "Download finished");
  EXPECT_EQ(notified[1][1].toString(), "song.mp3");

  vxPrefs->setBool(vxSettings::notifyPrivateMessageSetting, false);
  vxPrefs->setBool(vxSettings::notifyDownloadFinishedSetting, false);
  controller_->privateMessage("<bob> again", "bob", tab->dHubConnection());
  transfers->fileAdded(
      makeTransferRow(kRowStatusCompleted, 0, 10, 10, "/tmp/b.mp3", "b.mp3", "bob", ""));
  EXPECT_EQ(notified.count(), 2);
  // The mention's own setting is untouched by the other two.
  controller_->mentioned("Hub", "<ann> me: look");
  EXPECT_EQ(notified.count(), 3);
  vxPrefs->setBool(vxSettings::notifyMentionSetting, false);
  controller_->mentioned("Hub", "<ann> me: look");
  EXPECT_EQ(notified.count(), 3);
}

}  // namespace
