// The connect window over the real hub list files: the lists and the status
// line, connecting (button, Return, double click, the Recent Hubs submenu),
// favourites, deleting, filtering, sorting, the public list fetched from a
// loopback web server, and the saved column layout. The last test drives the
// window inside the whole program against a vexlin-testhub.
#include "ConnectController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "ChildProcess.h"
#include "HttpResponder.h"
#include "HubController.h"
#include "HubTab.h"
#include "LinkedListTableSource.h"
#include "MenuResponder.h"
#include "QtRunLoop.h"
#include "QtTestSupport.h"
#include "TestFiles.h"
#include "Toolbar.h"
#include "ToolbarDataSource.h"
#include "WindowController.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxHubAddress.h"
#include "vxHubKeyprints.h"
#include "vxHubListSource.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// F_OK asks only whether the path exists, not whether it can be read.
bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A hub list file: rows of fields joined by "|", each ended by CR LF.
std::string listText(const Rows& rows) {
  // Nothing is escaped, so a field must not contain "|" itself. Empty fields keep their
  // separators: hubRow("One", "one.example", "x", "1") becomes "One|one.example|x|1|||||" and the
  // line end.
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); i++) text += (i > 0 ? "|" : "") + row[i];
    text += "\r\n";
  }
  return text;
}

// Builds a full row of nine fields: name, address, description and users, then the extra field at
// index 4, and empty ones after it. Index 8 is where the encoding test puts its choice.
std::vector<std::string> hubRow(const std::string& name, const std::string& address,
                                const std::string& description, const std::string& users,
                                const std::string& extra = "") {
  return {name, address, description, users, extra, "", "", "", ""};
}

// The first two hubs hold both "chat" and "music", spread over name and description and in mixed
// case, while the other two hold one word each; the filter test depends on that. The users add up
// to 20. The "kept" in the first row is there to show that it is not copied to other lists.
const Rows kPublicHubs = {
    hubRow("Chat Music Hub", "music.example", "all day", "10", "kept"),
    hubRow("Lovers", "lovers.example:4111", "MUSIC and chat", "5"),
    hubRow("Only Chat", "chat.example", "talk", "3"),
    hubRow("Only Music", "tunes.example", "songs", "2"),
};

class ConnectWindowTest : public ShellPrefsTest {
 protected:
  // The window goes first because it shows lists that the hub list sources hold, and the base
  // class cleans up last.
  void TearDown() override {
    window_.reset();
    releaseHubListSources();
    unsetenv("VEXLIN_PUBLIC_HUB_LIST_URL");
    ShellPrefsTest::TearDown();
  }

  // The hub list sources as the launch makes them, with the public list at
  // this web address (none: no public list is fetched).
  void makeSources(const std::string& publicURL = "") {
    // The variable must be set before the sources are made, or they would not get this test's
    // address.
    setenv("VEXLIN_PUBLIC_HUB_LIST_URL", publicURL.c_str(), 1);
    createHubListSources();
  }

  // Opens the window on the sources already there and makes them only when there are none, so a
  // test that wants a web address calls makeSources first. The fixture keeps ownership; the
  // returned pointer is valid until window_ is reset or replaced.
  ConnectController* openWindow() {
    if (hubListSources == nullptr) makeSources();
    window_ = std::make_unique<ConnectController>(
        [this](const vxHubAddress& address, vxTextEncoding encoding) {
          // Connecting is only recorded here, so these tests need no hub. Address and encoding are
          // stored together and share the same index in the two vectors.
          connected_.push_back(address.text());
          encodings_.push_back(encoding);
        },
        &loop_);
    return window_.get();
  }

  std::string listFile(const char* name) { return std::string(hubListsDir) + name; }
  void writeList(const char* name, const Rows& rows) {
    // The lists folder may not exist before the first file is written, and opening the stream
    // would not create it.
    QDir().mkpath(QString::fromLocal8Bit(hubListsDir));
    std::ofstream(listFile(name), std::ios::binary) << listText(rows);
  }
  std::string recentFile() { return readFile(listFile("RecentHubs.config")); }
  std::string favoritesFile() { return readFile(listFile("FavoritesHubs.config")); }

  // The rows of the list shown, all nine fields.
  Rows shown() {
    // Reads the list behind the table and not the table's cells, so fields that have no column can
    // be checked as well.
    Rows rows;
    kovLinkedList* list = window_->shownSource()->getLinkedList();
    for (int i = 0; i < list->length(); i++) {
      // The list hands out untyped items, so the cast relies on each item in these sources being a
      // kovDatum.
      auto* row = static_cast<kovDatum*>(list->get(i));
      std::vector<std::string> fields;
      for (int f = 0; f < row->argc(); f++) fields.push_back(row->column(f));
      rows.push_back(fields);
    }
    return rows;
  }
  std::vector<std::string> shownAddresses() {
    std::vector<std::string> addresses;
    // Field 1 of a row is the address, which tells the rows apart in these tests.
    for (const auto& row : shown()) addresses.push_back(row[1]);
    return addresses;
  }

  std::string status() { return window_->statusLine()->text().toStdString(); }
  ToolbarItem* item(const char* identifier) {
    return window_->toolbarSource()->getButton(identifier);
  }
  void click(const char* identifier) { item(identifier)->trigger(); }

  // Selects the rows one after another, as ctrl-clicks do.
  void selectRows(std::initializer_list<int> rows) {
    // The order of the numbers matters, since the favourites test expects copies in the order of
    // selection. Each step adds a whole row to what is selected, and the last row named becomes
    // the current one.
    QTableView* table = window_->hubTable();
    QItemSelectionModel* selection = table->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      QModelIndex index = table->model()->index(row, 0);
      selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // Declared before window_ because the window is given a pointer to it and members are destroyed
  // in reverse order.
  QtRunLoop loop_;
  std::unique_ptr<ConnectController> window_;
  std::vector<std::string> connected_;
  std::vector<vxTextEncoding> encodings_;
};

}  // namespace

TEST_F(ConnectWindowTest, OpensOnTheRecentListAndCountsHubsAndUsers) {
  struct Case {
    Rows rows;
    const char* status;
  };
  const Case cases[] = {
      {{hubRow("???", "a.example", "a.example", ""), hubRow("???", "b.example", "b.example", ""),
        hubRow("???", "c.example", "c.example", "")},
       "3 hubs containing 0 users"},
      {{hubRow("One", "one.example", "x", "1")}, "1 hub containing 1 user"},
      // A field that is no number counts as 0; a malformed row is no hub.
      {{hubRow("A", "a", "", "120"), hubRow("B", "b", "", "many"), {"Broken", "x", "y"}},
       "2 hubs containing 120 users"},
      {{}, "0 hubs containing 0 users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The file is written before the window opens. The sources stay from the first round, so each
    // new count shows that opening a window reads the file again.
    writeList("RecentHubs.config", c.rows);
    openWindow();
    EXPECT_STREQ(window_->shownListName(), "Recent");
    EXPECT_EQ(status(), c.status);
    window_.reset();
  }
  // The three lists, a separator, then the commands.
  openWindow();
  // The order is part of the expectation, not just the presence of the items.
  QStringList expected = {"public",  "favorite",       "recent",      Toolbar::kSeparatorItem,
                          "connect", "addToFavorites", "activeSearch"};
  EXPECT_EQ(window_->toolbar()->itemIdentifiers(), expected);
}

TEST_F(ConnectWindowTest, TypedAddressConnectsAndBecomesTheNewestRecentHub) {
  writeList("RecentHubs.config", {hubRow("Old Hub", "old.example", "old", "4")});
  openWindow();
  window_->show();
  QLineEdit* field = window_->addressField();
  EXPECT_FALSE(window_->connectButton()->isEnabled());
  EXPECT_FALSE(window_->validateToolbarItem(item("connect")));
  // Typed key by key because the button has to follow each change of the text.
  QTest::keyClicks(field, "  ");
  EXPECT_FALSE(window_->connectButton()->isEnabled()) << "spaces are no address";
  field->clear();

  QTest::keyClicks(field, "new.example:4111");
  EXPECT_TRUE(window_->connectButton()->isEnabled());
  EXPECT_TRUE(window_->validateToolbarItem(item("connect")));
  QTest::mouseClick(window_->connectButton(), Qt::LeftButton);

  EXPECT_EQ(connected_, std::vector<std::string>{"new.example:4111"});
  EXPECT_EQ(recentFile(), listText({hubRow("???", "new.example:4111", "new.example:4111", ""),
                                    hubRow("Old Hub", "old.example", "old", "4")}));
  // Connecting puts the window away and empties the field, ready for the next address.
  EXPECT_FALSE(window_->getWindow()->isVisible());
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(shownAddresses(), (std::vector<std::string>{"new.example:4111", "old.example"}));

  // The submenu names a typed hub by its address, others by their name, and
  // choosing an entry connects to it, which moves it to the front.
  QMenu* menu = window_->recentHubsMenu()->submenu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "new.example:4111");
  EXPECT_EQ(menu->actions()[1]->text(), "Old Hub");
  // The callback receives the hub's address even though the entry shows its name.
  menu->actions()[1]->trigger();
  EXPECT_EQ(connected_.back(), "old.example");
  EXPECT_EQ(shownAddresses(), (std::vector<std::string>{"old.example", "new.example:4111"}));
  // The submenu is asked for again because the list has changed. Two entries prove that the hub
  // was moved and not added a second time.
  EXPECT_EQ(window_->recentHubsMenu()->submenu()->actions().size(), 2);
}

// What is typed is read once: a link connects to the hub it names, and a
// text that is no hub address is told in the status line and left in the
// field, with nothing connected or remembered.
TEST_F(ConnectWindowTest, ALinkConnectsToItsHubAndATextThatIsNoAddressIsToldAndKept) {
  openWindow();
  window_->show();
  QLineEdit* field = window_->addressField();
  // Port 0 cannot be connected to, so the text is refused although it looks like a host and a
  // port.
  QTest::keyClicks(field, "hub.example:0");
  QTest::mouseClick(window_->connectButton(), Qt::LeftButton);
  EXPECT_TRUE(connected_.empty());
  EXPECT_EQ(window_->statusLine()->text(), "Not a hub address: hub.example:0");
  EXPECT_EQ(field->text(), "hub.example:0");
  EXPECT_TRUE(window_->getWindow()->isVisible());
  EXPECT_TRUE(shownAddresses().empty());

  field->clear();
  // Only the host and port of the link are used to connect and to remember; the nick after the
  // slash is dropped here.
  QTest::keyClicks(field, "vxhub://linked.example:4111/alice");
  QTest::mouseClick(window_->connectButton(), Qt::LeftButton);
  EXPECT_EQ(connected_, std::vector<std::string>{"linked.example:4111"});
  EXPECT_EQ(shownAddresses(), std::vector<std::string>{"linked.example:4111"});
}

// An encrypted hub keeps its scheme and keyprint from the typed address
// through the recent hubs and the favourites, on disk and back; the window
// shows the keyprint the hub must have.
TEST_F(ConnectWindowTest, AnEncryptedHubKeepsItsSchemeAndShowsItsKeyprint) {
  const std::string keyprint = "SHA256/JOYIV3RG4QPRTBUFJYN2GNP47VFEBFNHTNO5UVPAHXZ7RKHU3X7A";
  // This is the form that is stored: the typed text has no slash before the question mark, and the
  // stored one does.
  const std::string pinned = "vxhubs://pinned.example:4111/?kp=" + keyprint;
  vxHubAddress seen;
  // Remembered without a port, yet found below as seen.example:411, so a missing port and 411 name
  // the same hub.
  ASSERT_TRUE(vxHubAddress::parse("vxhubs://seen.example", &seen));
  ASSERT_TRUE(vxHubKeyprints::remember(seen, keyprint.c_str()));
  openWindow();
  window_->show();
  QLineEdit* field = window_->addressField();
  QLabel* line = window_->keyprintLine();
  // The cases run from no encryption, through a hub never met and one met before, to an address
  // that brings its own keyprint. An empty text means the line must be hidden.
  const struct {
    std::string typed;
    std::string shown;
  } cases[] = {
      {"plain.example", ""},
      {"vxhubs://new.example", "Keyprint: not known yet; the first one seen is kept"},
      {"VXHUBS://seen.example:411", "Keyprint (seen before): " + keyprint},
      {"vxhubs://pinned.example:4111?kp=" + keyprint, "Keyprint: " + keyprint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    field->setText(QString::fromStdString(c.typed));
    EXPECT_EQ(line->text().toStdString(), c.shown);
    // isVisible is true only for a widget in a window that is shown, which is why the window was
    // opened on screen above.
    EXPECT_EQ(line->isVisible(), !c.shown.empty());
  }
  // The field still holds the last case, so this connects to the pinned hub.
  QTest::mouseClick(window_->connectButton(), Qt::LeftButton);
  EXPECT_EQ(connected_, std::vector<std::string>{pinned});
  EXPECT_EQ(recentFile(), listText({hubRow("???", pinned, pinned, "")}));
  selectRows({0});
  click("addToFavorites");
  EXPECT_EQ(favoritesFile(), listText({hubRow("???", pinned, pinned, "")}));

  window_.reset();
  // Dropping the sources along with the window forces the next one to load the favourites from
  // disk, so a keyprint kept only in memory would be noticed.
  releaseHubListSources();
  openWindow();
  click("favorite");
  selectRows({0});
  QTest::keyClick(window_->hubTable(), Qt::Key_Return);
  EXPECT_EQ(connected_, (std::vector<std::string>{pinned, pinned}));
}

TEST_F(ConnectWindowTest, ReturnAndDoubleClickInThePublicListConnectWithTheRowsFields) {
  writeList("kovPublicHubs.config", kPublicHubs);
  openWindow();
  click("public");
  ASSERT_EQ(shown().size(), 4u);
  QTableView* table = window_->hubTable();

  // Return with nothing chosen connects to nothing.
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_TRUE(connected_.empty());

  selectRows({1});
  // Selecting a row copies its address into the field.
  EXPECT_EQ(window_->addressField()->text(), "lovers.example:4111");
  QTest::keyClick(table, Qt::Key_Return);
  ASSERT_EQ(connected_, std::vector<std::string>{"lovers.example:4111"});
  // A hub chosen from a list keeps its name, description and users in the recent hubs, unlike a
  // typed one.
  EXPECT_EQ(recentFile(),
            listText({hubRow("Lovers", "lovers.example:4111", "MUSIC and chat", "5")}));

  // Fields 4 to 8 of the public row are not copied.
  window_->show();
  // Cell positions are right only once the window has been laid out on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->getWindow()));
  QRect cell = table->visualRect(table->model()->index(0, 1));
  // A person's double click begins with a single click, which selects the row; the events are sent
  // in the same order, to the viewport where the table receives its mouse input.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  // One more connection and not two: the single click must not connect.
  ASSERT_EQ(connected_.size(), 2u);
  EXPECT_EQ(connected_[1], "music.example");
  EXPECT_EQ(recentFile(),
            listText({hubRow("Chat Music Hub", "music.example", "all day", "10"),
                      hubRow("Lovers", "lovers.example:4111", "MUSIC and chat", "5")}));
}

TEST_F(ConnectWindowTest, FilterKeepsHubsWithEveryWordAndReturnThereDoesNotConnect) {
  writeList("kovPublicHubs.config", kPublicHubs);
  openWindow();
  click("public");
  QLineEdit* filter = window_->filterField();
  ASSERT_NE(filter, nullptr);
  // Gives the button something to connect to, so that a Return leaking out of the filter would
  // show up in connected_.
  window_->addressField()->setText("should.not.connect");
  QTest::keyClicks(filter, "chat MUSIC");
  EXPECT_FALSE(window_->connectButton()->isDefault()) << "Return belongs to the filter now";
  QTest::keyClick(filter, Qt::Key_Return);
  EXPECT_TRUE(connected_.empty());
  // Return in the filter gives the default role back to the button.
  EXPECT_TRUE(window_->connectButton()->isDefault());

  EXPECT_STREQ(window_->shownListName(), "filtered");
  // "Lovers" matches through its description alone, which also has the two words in the other
  // order and in another case.
  EXPECT_EQ(shown(), (Rows{hubRow("Chat Music Hub", "music.example", "all day", "10"),
                           hubRow("Lovers", "lovers.example:4111", "MUSIC and chat", "5")}));
  EXPECT_EQ(status(), "2 hubs containing 15 users");
  EXPECT_FALSE(window_->validateMenuItem("Refresh"));

  struct Case {
    const char* text;
    std::vector<std::string> addresses;
  };
  // Each text filters the whole list behind the view, as it is typed; two
  // spaces make an empty word, which matches everything.
  const Case cases[] = {
      {"chat  music", {"music.example", "lovers.example:4111"}},
      {"lovers", {"lovers.example:4111"}},
      {"nothing", {}},
      {"only", {"chat.example", "tunes.example"}},
  };
  for (const Case& c : cases) {
    // Going from no match to two matches works only if the whole list is searched each time and
    // not the rows left by the last filter.
    filter->setText(c.text);
    EXPECT_EQ(shownAddresses(), c.addresses) << c.text;
  }
  // Typing filters without Return; clearing shows the whole list again.
  filter->clear();
  // Part of a word is enough: "song" finds "songs".
  QTest::keyClicks(filter, "song");
  EXPECT_EQ(shownAddresses(), std::vector<std::string>{"tunes.example"});
  filter->clear();
  EXPECT_STREQ(window_->shownListName(), "Public");
  EXPECT_EQ(shown().size(), 4u);
  click("public");
  EXPECT_EQ(shown().size(), 4u);
  EXPECT_EQ(status(), "4 hubs containing 20 users");
}

TEST_F(ConnectWindowTest, FavouritesGetCopiesOfTheSelectionAtTheTop) {
  writeList("kovPublicHubs.config", kPublicHubs);
  writeList("FavoritesHubs.config", {hubRow("Mine", "mine.example", "my hub", "1")});
  openWindow();
  click("public");
  EXPECT_TRUE(window_->validateToolbarItem(item("addToFavorites")));
  // Row 2 is chosen before row 0, and the copies must come out in that order, above the favourite
  // that was already there.
  selectRows({2, 0});
  click("addToFavorites");

  EXPECT_STREQ(window_->shownListName(), "Favorite");
  // Adding switches to the favourites, where adding a favourite again makes no sense, so the
  // command is off.
  EXPECT_FALSE(window_->validateToolbarItem(item("addToFavorites")));
  Rows expected = {hubRow("Only Chat", "chat.example", "talk", "3"),
                   hubRow("Chat Music Hub", "music.example", "all day", "10"),
                   hubRow("Mine", "mine.example", "my hub", "1")};
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(favoritesFile(), listText(expected));

  // Only a favourite's name can be edited; the new name reaches the file at
  // once.
  LinkedListTableSource* favorites = window_->shownSource();
  QAbstractItemModel* model = window_->hubTable()->model();
  EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
  // Goes through the model as the editor in a cell does. The older favourite is now row 2, below
  // the two copies.
  ASSERT_TRUE(model->setData(model->index(2, 0), "Renamed"));
  EXPECT_EQ(favoritesFile(),
            listText({expected[0], expected[1], hubRow("Renamed", "mine.example", "my hub", "1")}));
  selectRows({0});
  QTest::keyClick(window_->hubTable(), Qt::Key_Delete);
  EXPECT_EQ(favoritesFile(),
            listText({expected[1], hubRow("Renamed", "mine.example", "my hub", "1")}));
  // Renaming and deleting changed the list in place; the window still shows the same source.
  EXPECT_EQ(favorites, window_->shownSource());

  click("public");
  // The model is fetched again because another list is shown now.
  QAbstractItemModel* publicModel = window_->hubTable()->model();
  EXPECT_FALSE(publicModel->flags(publicModel->index(0, 0)) & Qt::ItemIsEditable);
}

// The encoding choice follows the selected favourite or recent hub, is
// stored with the favourites it is chosen for, and goes with the
// connection; rows of an old file, without the field, hold no choice.
TEST_F(ConnectWindowTest, EncodingIsStoredWithFavouritesAndUsedToConnect) {
  // Field 8, the last of the nine, holds the encoding. The row is passed by value, so the original
  // stays without a choice.
  auto utf8Row = [](std::vector<std::string> row) {
    row[8] = "utf-8";
    return row;
  };
  const std::vector<std::string> old = hubRow("Old", "old.example", "old", "1");
  const std::vector<std::string> wide = utf8Row(hubRow("Wide", "wide.example", "wide", "2"));
  writeList("FavoritesHubs.config", {old, wide});
  writeList("kovPublicHubs.config", kPublicHubs);
  openWindow();
  QComboBox* choice = window_->encodingChoice();
  click("favorite");
  selectRows({1});
  EXPECT_EQ(window_->chosenEncoding(), vxTextEncoding::utf8);
  EXPECT_EQ(choice->currentText(), "UTF-8");
  selectRows({0});
  // An empty field means automatic, and the choice must not stick from the row selected before.
  EXPECT_EQ(window_->chosenEncoding(), vxTextEncoding::automatic);

  // Chosen by the person for the selected favourite: saved at once.
  QTest::keyClick(choice, Qt::Key_Down);
  EXPECT_EQ(window_->chosenEncoding(), vxTextEncoding::utf8);
  // Only the selected row gets the field; the other favourite is written back as it was.
  EXPECT_EQ(favoritesFile(), listText({utf8Row(old), wide}));

  QTest::keyClick(window_->hubTable(), Qt::Key_Return);
  ASSERT_EQ(connected_, std::vector<std::string>{"old.example"});
  EXPECT_EQ(encodings_, std::vector<vxTextEncoding>{vxTextEncoding::utf8});
  // The encoding travels with the hub into the recent list.
  EXPECT_EQ(recentFile(), listText({utf8Row(old)}));
  EXPECT_EQ(window_->chosenEncoding(), vxTextEncoding::automatic) << "back to the default";

  // The recent hub remembers it; a public row never holds one.
  click("recent");
  selectRows({0});
  EXPECT_EQ(window_->chosenEncoding(), vxTextEncoding::utf8);
  click("public");
  selectRows({0});
  // The recent hub selected a moment ago had UTF-8, so this shows that a public row resets the
  // choice.
  EXPECT_EQ(window_->chosenEncoding(), vxTextEncoding::automatic);

  // A public hub added with UTF-8 chosen becomes a UTF-8 favourite.
  window_->chooseEncoding(vxTextEncoding::utf8);
  click("addToFavorites");
  // The new favourite carries the choice made in the window, as its public row has none to copy.
  EXPECT_EQ(favoritesFile(),
            listText({utf8Row(hubRow("Chat Music Hub", "music.example", "all day", "10")),
                      utf8Row(old), wide}));
}

TEST_F(ConnectWindowTest, DeletingRewritesTheListShownButNeverForTheFilteredView) {
  Rows recent = {hubRow("A", "a.example", "first", "1"), hubRow("B", "b.example", "second", "2"),
                 hubRow("C", "c.example", "third", "3")};
  writeList("RecentHubs.config", recent);
  openWindow();
  QTableView* table = window_->hubTable();

  // Only B has "second" in it, so row 0 of the filtered view is row 1 of the list behind it.
  window_->filter("second");
  selectRows({0});
  QTest::keyClick(table, Qt::Key_Delete);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(status(), "0 hubs containing 0 users");
  // The row left the view, but the file still has all three hubs.
  EXPECT_EQ(recentFile(), listText(recent));

  click("recent");
  // The rows are not neighbours: removing row 0 moves C from 2 to 1, so a deletion that ignored
  // the shift would not leave exactly B.
  selectRows({0, 2});
  QTest::keyClick(table, Qt::Key_Backspace);
  EXPECT_EQ(recentFile(), listText({recent[1]}));
  EXPECT_EQ(status(), "1 hub containing 2 users");
}

TEST_F(ConnectWindowTest, HeaderClicksSortUsersAsNumbersAndFlipTheOrder) {
  writeList("kovPublicHubs.config", {hubRow("b", "nine", "", "9"), hubRow("C", "ten", "", "10"),
                                     hubRow("a", "none", "", ""), hubRow("D", "word", "", "x")});
  openWindow();
  click("public");
  QHeaderView* header = window_->hubTable()->horizontalHeader();
  struct Case {
    int section;
    std::vector<std::string> addresses;
  };
  // An empty count and "x" sort as 0, and 9 comes before 10, which comparing as text would
  // reverse. The second click on a column turns the order round, with the two zeros keeping their
  // places relative to each other. A new column starts ascending, and names ignore case: a, b, C,
  // D.
  const Case cases[] = {
      {3, {"none", "word", "nine", "ten"}},
      {3, {"ten", "nine", "none", "word"}},
      {0, {"none", "nine", "ten", "word"}},
  };
  for (const Case& c : cases) {
    // The signal is emitted directly, so the window need not be on screen for a click to land on
    // the header.
    emit header->sectionClicked(c.section);
    EXPECT_EQ(shownAddresses(), c.addresses) << "section " << c.section;
  }
}

TEST_F(ConnectWindowTest, PublicListIsFetchedInTheBackgroundAndRefreshFetchesItAgain) {
  // Two different answers are prepared so that the second fetch can be told from the first.
  HttpResponder web({{200, listText({kPublicHubs[0], kPublicHubs[1]}), "text/plain", 300},
                     {200, listText({kPublicHubs[2]}), "text/plain", 0}});
  ASSERT_TRUE(web.listening());
  makeSources(web.base());
  openWindow();
  // The recent list is shown first, and there is nothing to fetch for it.
  EXPECT_FALSE(window_->validateMenuItem("Refresh"));
  click("public");
  EXPECT_TRUE(window_->isFetchingPublicList());
  EXPECT_EQ(status(), "Fetching the public hub list…");
  EXPECT_TRUE(window_->validateMenuItem("Refresh"));
  // The fetch finishes through the event loop, so the test must keep pumping events and cannot
  // simply sleep.
  ASSERT_TRUE(pumpUntil([&] { return !window_->isFetchingPublicList(); }));
  EXPECT_EQ(shownAddresses(), (std::vector<std::string>{"music.example", "lovers.example:4111"}));
  EXPECT_EQ(status(), "2 hubs containing 15 users");
  // The fetched list is also written to disk as the cache.
  EXPECT_EQ(readFile(listFile("kovPublicHubs.config")), listText({kPublicHubs[0], kPublicHubs[1]}));

  // Shown again, the cached list is used as it is.
  click("recent");
  click("public");
  EXPECT_FALSE(window_->isFetchingPublicList());
  // Still one request: switching back to the public list did not ask the server.
  EXPECT_EQ(web.served(), 1);

  window_->refreshContent();
  ASSERT_TRUE(pumpUntil([&] { return !window_->isFetchingPublicList(); }));
  // The new list replaces the old one completely; nothing is merged.
  EXPECT_EQ(shownAddresses(), std::vector<std::string>{"chat.example"});
  EXPECT_EQ(readFile(listFile("kovPublicHubs.config")), listText({kPublicHubs[2]}));
  ASSERT_EQ(web.requestLines().size(), 2u);
  // The file name is added to the configured address, which names only the server.
  EXPECT_EQ(web.requestLines()[1], "GET /PublicHubList.config HTTP/1.1");
}

TEST_F(ConnectWindowTest, APublicListWithoutAnAddressSaysSo) {
  makeSources("");
  openWindow();
  click("public");
  ASSERT_TRUE(pumpUntil([&] { return !window_->isFetchingPublicList(); }));
  // The message is waited for separately, so the test does not depend on it being there the moment
  // the fetch is over.
  ASSERT_TRUE(pumpUntil([&] { return status() == "No hubs: no address is set"; })) << status();
}

TEST_F(ConnectWindowTest, UnreachablePublicListShowsNoHubsAndWritesNoCache) {
  // Nothing listens on this port, so the connection fails without leaving the machine.
  std::string address = "http://127.0.0.1:" + std::to_string(HttpResponder::unusedPort());
  makeSources(address);
  openWindow();
  click("public");
  ASSERT_TRUE(pumpUntil([&] { return !window_->isFetchingPublicList(); }));
  EXPECT_TRUE(shown().empty());
  // Only the beginning is compared, because the reason at the end is left open here.
  EXPECT_TRUE(QString::fromStdString(status()).startsWith(QString::fromStdString(
      "No hubs: every address failed: " + address + "/PublicHubList.config: ")))
      << status();
  // A cache file is used as it is the next time, so one written after a failure would hide the
  // list until a refresh.
  EXPECT_FALSE(fileExists(listFile("kovPublicHubs.config")));
}

TEST_F(ConnectWindowTest, ClosingDuringAFetchAbandonsIt) {
  HttpResponder web({{200, listText(kPublicHubs), "text/plain", 3000}});
  makeSources(web.base());
  openWindow();
  click("public");
  // The fetch must still be running at this point, or closing the window would not test anything.
  ASSERT_TRUE(window_->isFetchingPublicList());
  window_.reset();
  // An answer that comes too late must not be saved either.
  EXPECT_FALSE(fileExists(listFile("kovPublicHubs.config")));
}

TEST_F(ConnectWindowTest, ColumnLayoutIsSavedAndSurvivesListsAndNewWindows) {
  writeList("kovPublicHubs.config", kPublicHubs);
  openWindow();
  QHeaderView* header = window_->hubTable()->horizontalHeader();
  header->resizeSection(2, 301);
  // The width is stored as soon as the column is resized, before the window is closed.
  EXPECT_EQ(vxPrefs->getInt("tlbHubs.col2.width", 0, 1000, 0), 301);
  click("public");
  // Showing another list must not reset the columns. The header is fetched from the table again.
  EXPECT_EQ(window_->hubTable()->horizontalHeader()->sectionSize(2), 301);

  window_->getWindow()->resize(500, 300);
  // The window size, unlike the column width, is checked after closing.
  window_->getWindow()->close();
  EXPECT_EQ(vxPrefs->getInt("connectWindowSize.width", 0, 5000, 0), 500);
  window_.reset();
  // A new window has no memory of the old one, so these values can only come from the preferences.
  openWindow();
  EXPECT_EQ(window_->hubTable()->horizontalHeader()->sectionSize(2), 301);
  EXPECT_EQ(window_->getWindow()->width(), 500);
}

// The whole program: the connect window opens a real hub tab, the Recent Hubs
// submenu sits in the Go menu, and "Refresh" follows the list shown.
TEST(ConnectWindowInProgram, TypedAddressOpensAHubTabAndJoinsTheGoMenu) {
  // Needs the real hub program, built beforehand; without it the test stops here with the path in
  // the message.
  std::string hubProgram = std::string(VEXLIN_BINARY_DIR) + "/vexlin-testhub";
  ASSERT_EQ(access(hubProgram.c_str(), X_OK), 0) << hubProgram;
  ChildProcess hub;
  ASSERT_TRUE(hub.start(hubProgram, {"--port", "0", "--name", "Connect Hub"}));
  std::string line;
  ASSERT_TRUE(hub.waitForLine("listening on ", line, 10000));
  // Skips the 13 characters of "listening on ", leaving the address with the port the system
  // picked.
  std::string address = line.substr(line.find("listening on ") + 13);

  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  std::string home = (root.path() + "/home").toStdString();
  std::string data = (root.path() + "/data").toStdString();
  QDir().mkpath(QString::fromStdString(home));
  QDir().mkpath(QString::fromStdString(data + "/Vexlin"));
  // The stream is a temporary and closes with the statement, so the settings are on disk before
  // the controller is made.
  std::ofstream(data + "/Vexlin/VXSettings.config") << "vxName: connecter\nActiveMode: False\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("VEXLIN_PUBLIC_HUB_LIST_URL", "", 1);
  setenv("VEXLIN_AD_URL", "", 1);
  // The program builds the process-wide images and items itself.
  ToolbarDataSource::cleanupGlobals();
  releaseGlobalImages();
  // Comes after the environment is set and before the controller is made, so the program runs in
  // the temporary folders.
  buildFolderTable();
  auto* controller = new WindowController();

  QMainWindow* connectWindow = nullptr;
  // The controller's windows are searched by object name, since the test reaches the connect
  // window only as a plain QMainWindow.
  for (QWidget* window : controller->controllerWindows())
    if (window->objectName() == "winConnect") connectWindow = qobject_cast<QMainWindow*>(window);
  ASSERT_NE(connectWindow, nullptr);
  controller->showConnect();
  EXPECT_TRUE(connectWindow->isVisible());
  QLineEdit* field = connectWindow->findChild<QLineEdit*>("txtConnect");
  QPushButton* button = connectWindow->findChild<QPushButton*>("cmdConnect");
  ASSERT_TRUE(field != nullptr && button != nullptr);
  QTest::keyClicks(field, QString::fromStdString(address));
  QTest::mouseClick(button, Qt::LeftButton);

  HubController* hubs = controller->getHubController();
  ASSERT_EQ(hubs->hubTabs().size(), 1);
  // The tab is there right away, while the connection itself needs events and time.
  EXPECT_TRUE(pumpUntil([&] { return hubs->numberOfConnectedHubs() == 1; }, 10000));
  EXPECT_FALSE(connectWindow->isVisible());
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(readFile(std::string(hubListsDir) + "RecentHubs.config"),
            listText({hubRow("???", address, address, "")}));

  QMenuBar* bar = controller->makeMenuBar(nullptr);
  QMenu* recent = nullptr;
  for (QAction* menu : bar->actions())
    if (menu->text().remove('&') == "Go")
      for (QAction* entry : menu->menu()->actions())
        if (entry->text() == "Recent Hubs") recent = entry->menu();
  ASSERT_NE(recent, nullptr);
  // Opening a menu emits this signal, so emitting it gives the submenu the chance to fill itself
  // without being put on screen.
  emit recent->aboutToShow();
  ASSERT_EQ(recent->actions().size(), 1);
  EXPECT_EQ(recent->actions()[0]->text().toStdString(), address);
  delete bar;

  QAction* refresh = controller->menuItem("Refresh");
  MenuResponder* responder = menuResponderFor(connectWindow);
  ASSERT_NE(responder, nullptr);
  // The connect window is on the recent list, which cannot be refreshed, so it declines the
  // action.
  EXPECT_FALSE(responder->respondsToMenuAction(MenuAction::refreshContent));
  ASSERT_NE(refresh, nullptr);

  // The program goes first, while its folder table and the hub still exist. After that the images
  // and toolbar items are made again for the tests that follow, and the hub is stopped last.
  delete controller;
  releaseFolderTable();
  loadGlobalImages();
  ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  hub.stop();
}
