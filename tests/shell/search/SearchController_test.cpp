// The search window end to end: the program launched in this process on a
// profile of its own, a vexlin-testhub, and a vexlin-cli "bob" who shares a
// folder. A search from the window lists bob's files (over UDP in active
// mode, through the hub in passive mode), a double click downloads a file
// byte for byte, and a folder result fetches bob's file list instead. A
// search by hash, answered by two hand-driven clients, lists one file with
// both as its sources.
#include "SearchController.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <regex>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "ChildProcess.h"
#include "HubController.h"
#include "HubTab.h"
#include "QtTestSupport.h"
#include "RawClient.h"
#include "SearchResultSource.h"
#include "ShellGlobals.h"
#include "ToolbarDataSource.h"
#include "searchWindowTestKit.h"
#include "Searcher.h"
#include "TestFiles.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovStrings.h"
#include "vxFolders.h"
#include "vxLockToKey.h"

namespace {

namespace fs = std::filesystem;

const std::string kHubBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";
const std::string kCliBinary = std::string(VEXLIN_BINARY_DIR) + "/vexlin-cli";
// Generous: the test build runs under the sanitizers.
const int kWaitMs = 20000;

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The parameter: the program runs in active mode.
class SearchWindowTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    root = root_.path().toStdString();
    share = root / "Library";
    song = randomBytes(150000, 1);
    writeFile(share / "Music" / "alpha song.mp3", song);
    writeFile(share / "Texts" / "alpha notes.txt", randomBytes(2000, 2));

    ASSERT_TRUE(startHub());
    ASSERT_TRUE(startBob());

    fs::create_directories(root / "home");
    fs::create_directories(root / "data" / "Vexlin");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", "", 1);
    setenv("VEXLIN_AD_URL", "", 1);
    std::ofstream(root / "data" / "Vexlin" / "VXSettings.config", std::ios::binary)
        << "vxName: alice\nActiveMode: " << (GetParam() ? "True" : "False")
        << "\nvxDownloadDirectory: " << downloads().string() << "/\n";
    // The launch builds the images and toolbar items itself.
    ToolbarDataSource::cleanupGlobals();
    releaseGlobalImages();
    buildFolderTable();
    controller = new WindowController();
    controller->connectToHub(typedHubAddress(hubAddress));
    HubController* hubs = controller->getHubController();
    ASSERT_TRUE(pumpUntil(
        [&] {
          QList<HubTab*> tabs = hubs->hubTabs();
          return !tabs.isEmpty() && tabs.first()->isConnected() && tabs.first()->isOnline("bob");
        },
        kWaitMs));
  }

  void TearDown() override {
    // Other controllers' windows (a file browser) are not closed by the
    // shutdown before the hubs window goes, and the menus then validate
    // against its deleted operator menu; close them first.
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible()) window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete controller;
    controller = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bob.stop();
    hub.stop();
    releaseFolderTable();
    loadGlobalImages();
    ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  }

  bool startHub() {
    if (!hub.start(kHubBinary, {"--port", "0", "--name", "Loop Hub"})) return false;
    std::string line;
    if (!hub.waitForLine("listening on 127.0.0.1:", line, kWaitMs)) return false;
    hubAddress = line.substr(line.find("127.0.0.1:"));
    return true;
  }

  bool startBob() {
    fs::path profile = root / "bob";
    fs::create_directories(profile / "home");
    if (!bob.start(
            kCliBinary, {},
            {"XDG_DATA_HOME=" + (profile / "data").string(), "HOME=" + (profile / "home").string()},
            true))
      return false;
    std::string line;
    return bob.waitForLine("ready", line, kWaitMs) && command("set nick bob", "set nick bob") &&
           command("share " + share.string(), "shared Library") &&
           command("connect " + hubAddress, "loggedin ");
  }

  bool command(const std::string& text, const std::string& answer) {
    std::string line;
    return bob.writeStdin(text + "\n") && bob.waitForLine(answer, line, kWaitMs);
  }

  fs::path downloads() const { return root / "downloads"; }

  // Opens a window for the text, of the given kind, and waits for the
  // results.
  Searcher* search(const QString& text, int kindIndex, int expectedRows) {
    SearchController* searches = controller->getSearchController();
    Searcher* window = searches->blankSearchWindow();
    control<QComboBox>(window, "cmbKind")->setCurrentIndex(kindIndex);
    // Keys go to the box, which hands them to its line edit.
    QTest::keyClicks(control<QComboBox>(window, "cmbMatch"), text);
    QTest::keyClick(control<QComboBox>(window, "cmbMatch"), Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return resultRows(window)->rowCount() >= expectedRows; }, kWaitMs))
        << text.toStdString();
    return window;
  }

  static std::vector<std::string> row(Searcher* window, int index) {
    std::vector<std::string> columns;
    for (int c = 0; c < Searcher::columnCount; c++)
      columns.push_back(resultRows(window)->getCellForRow(index, c));
    return columns;
  }

  static void doubleClickRow(Searcher* window, int index) {
    QTreeView* table = window->resultsView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->getWindow()));
    QRect cell = table->visualRect(resultRows(window)->index(index, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  }

  // A hand-driven client logged in as nick, seen by the window's hub.
  void logInRaw(RawClient& raw, const std::string& nick) {
    int port = std::stoi(hubAddress.substr(hubAddress.rfind(':') + 1));
    ASSERT_TRUE(raw.logInToHub(port, nick));
    HubTab* tab = controller->getHubController()->hubTabs().first();
    ASSERT_TRUE(pumpUntil([&] { return tab->isOnline(nick.c_str()); }, kWaitMs)) << nick;
  }

  QTemporaryDir root_;
  fs::path root;
  fs::path share;
  std::string song;
  std::string hubAddress;
  ChildProcess hub;
  ChildProcess bob;
  WindowController* controller = nullptr;
};

TEST_P(SearchWindowTest, SearchListsTheSharedFileAndADoubleClickDownloadsIt) {
  Searcher* window = search("alpha song", 2 /* audio */, 1);
  ASSERT_EQ(resultRows(window)->rowCount(), 1);
  std::vector<std::string> columns = row(window, 0);
  EXPECT_EQ(columns[Searcher::nameColumn], "alpha song.mp3");
  EXPECT_EQ(columns[Searcher::sizeColumn], "146.48 KB");
  EXPECT_EQ(columns[Searcher::nickColumn], "bob");
  EXPECT_EQ(columns[Searcher::kindColumn], "Audio");
  EXPECT_EQ(columns[Searcher::folderColumn], "Library\\Music");
  // Once bob has hashed the file, his result carries its hash where the
  // hub's name goes.
  EXPECT_TRUE(std::regex_match(columns[Searcher::hubColumn],
                               std::regex("(Loop Hub|TTH:[A-Z2-7]{39}) \\(" + hubAddress + "\\)")))
      << columns[Searcher::hubColumn];
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "1 item");
  // The hub pop-up offers the hub by the name it announced.
  window->fillHubPopUp();
  ASSERT_EQ(control<QComboBox>(window, "cmbHubs")->count(), 2);
  EXPECT_EQ(control<QComboBox>(window, "cmbHubs")->itemText(1), "Loop Hub");

  doubleClickRow(window, 0);
  fs::path local = downloads() / "alpha song.mp3";
  EXPECT_TRUE(
      pumpUntil([&] { return fs::exists(local) && fs::file_size(local) == song.size(); }, kWaitMs))
      << local;
  EXPECT_EQ(readFile(local), song);

  // In active mode the round trip to bob becomes known and is shown.
  EXPECT_EQ(control<QCheckBox>(window, "chkPing")->isEnabled(), GetParam());
  if (GetParam()) {
    control<QCheckBox>(window, "chkPing")->setChecked(true);
    ASSERT_TRUE(pumpUntil([&] { return controller->pingTime("bob") != -1; }, kWaitMs));
    window->updatePingTimes();
    EXPECT_EQ(row(window, 0)[Searcher::pingColumn], std::to_string(controller->pingTime("bob")));
  }
}

TEST_P(SearchWindowTest, AFolderResultBrowsesTheUserInsteadOfDownloading) {
  Searcher* window = search("music", 7 /* folder */, 1);
  ASSERT_EQ(resultRows(window)->rowCount(), 1);
  std::vector<std::string> columns = row(window, 0);
  EXPECT_EQ(columns[Searcher::nameColumn], "Music");
  EXPECT_EQ(columns[Searcher::sizeColumn], "--");
  EXPECT_EQ(columns[Searcher::kindColumn], "Folder");

  doubleClickRow(window, 0);
  // Bob offers his XML list, so that is what arrives.
  std::string list = std::string(listsDir) + "bob.xml.bz2";
  EXPECT_TRUE(pumpUntil([&] { return kovFileLength(list.c_str()) > 0; }, kWaitMs)) << list;
  EXPECT_FALSE(fs::exists(downloads() / "Music"));
}

// The TTH kind sends a search by hash through the hub; the answers of two
// users with that hash are one row that opens to both.
TEST_P(SearchWindowTest, AHashSearchGroupsTheAnswersOfTwoUsers) {
  const std::string hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA";
  RawClient carol;
  RawClient dave;
  ASSERT_NO_FATAL_FAILURE(logInRaw(carol, "carol"));
  ASSERT_NO_FATAL_FAILURE(logInRaw(dave, "dave"));
  Searcher* window = search(QString::fromStdString(hash).toLower(), 8 /* TTH */, 0);
  std::string command;
  ASSERT_TRUE(pumpUntil([&] { return carol.waitFor("$Search ", command, 10); }, kWaitMs));
  EXPECT_NE(command.find(" F?T?0?9?TTH:" + hash + "|"), std::string::npos) << command;

  const std::string hubPart = "TTH:" + hash + " (" + hubAddress + ")";
  ASSERT_TRUE(
      carol.send("$SR carol Music\\song.mp3\x05"
                 "4000 1/2\x05" +
                 hubPart +
                 "\x05"
                 "alice|"));
  ASSERT_TRUE(
      dave.send("$SR dave Copies\\song.mp3\x05"
                "4000 2/2\x05" +
                hubPart +
                "\x05"
                "alice|"));
  SearchResultSource* rows = resultRows(window);
  ASSERT_TRUE(pumpUntil(
      [&] { return rows->rowCount() == 1 && rows->rowCount(rows->index(0, 0)) == 2; }, kWaitMs));
  EXPECT_EQ(rows->index(0, Searcher::nickColumn).data().toString(), "2 users");
  EXPECT_EQ(rows->index(0, Searcher::nameColumn).data().toString(), "song.mp3");
  QStringList nicks;
  for (int i = 0; i < 2; i++)
    nicks << rows->index(i, Searcher::nickColumn, rows->index(0, 0)).data().toString();
  nicks.sort();
  EXPECT_EQ(nicks, QStringList({"carol", "dave"}));
  EXPECT_EQ(control<QLabel>(window, "txtStatus")->text(), "1 item");
}

// In the whole program: a search again keeps the first one's tab, where a
// late answer to it still goes; Ctrl+W, which the menus also hold for
// Close, closes a tab, not the window, while there are several.
TEST_P(SearchWindowTest, ALateAnswerGoesToItsSearchsTabAndCtrlWClosesTabs) {
  RawClient carol;
  ASSERT_NO_FATAL_FAILURE(logInRaw(carol, "carol"));
  Searcher* window = search("alpha song", 0, 1);
  window->stopAnimation();
  window->setQuery("alpha notes");
  window->userDidSearch();
  ASSERT_TRUE(pumpUntil([&] { return window->resultsAt(1)->rowCount() == 1; }, kWaitMs));
  ASSERT_TRUE(
      carol.send("$SR carol Old\\alpha song.flac\x05"
                 "9000 1/2\x05Loop Hub (" +
                 hubAddress + ")\x05" + "alice|"));
  ASSERT_TRUE(pumpUntil([&] { return window->resultsAt(0)->rowCount() == 2; }, kWaitMs));
  EXPECT_EQ(window->resultsAt(1)->rowCount(), 1);
  EXPECT_EQ(window->resultTabs()->currentIndex(), 1);

  window->getWindow()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window->getWindow()));
  window->resultsView()->setFocus();
  QTest::keyClick(window->resultsView(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(window->resultTabs()->count(), 1);
  EXPECT_TRUE(window->getWindow()->isVisible());
  EXPECT_EQ(controller->getSearchController()->searchWindows().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SearchWindowTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Active" : "Passive";
                         });

}  // namespace
