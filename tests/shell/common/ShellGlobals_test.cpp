#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>

#include "QtTestSupport.h"
#include "ShellGlobals.h"

namespace {

class Layout : public ShellPrefsTest {
 protected:
  // A table of four columns with identifiers 0 to 3 (the model's indexes).
  void makeTable() {
    model_.setColumnCount(4);
    table_.setModel(&model_);
  }
  QList<int> visualOrder() {
    QList<int> order;
    for (int v = 0; v < 4; v++) order.append(table_.horizontalHeader()->logicalIndex(v));
    return order;
  }

  QStandardItemModel model_;
  QTableView table_;
};

}  // namespace

TEST_F(Layout, AFirstLaunchOpensAt64By64With256By256AndColumnsOf25) {
  QWidget window;
  window.move(300, 300);
  window.resize(700, 500);
  restoreWindowFrame(&window, "win");
  EXPECT_EQ(window.pos(), QPoint(64, 64));
  EXPECT_EQ(window.size(), QSize(256, 256));
  makeTable();
  restoreTableColumns(&table_, "tbl");
  for (int c = 0; c < 4; c++) EXPECT_EQ(table_.horizontalHeader()->sectionSize(c), 25) << c;
  // Every column asks for the last place in turn: the order is unchanged.
  EXPECT_EQ(visualOrder(), (QList<int>{0, 1, 2, 3}));
}

TEST_F(Layout, SavedFramesAreClampedToTheScreenAndToSaneSizes) {
  struct Case {
    int x, y, width, height;
    QPoint position;
    QSize size;
  } cases[] = {
      {5000, 100, 300, 200, {1024, 100}, {300, 200}},
      {-40, 9000, 10, 9000, {0, 768}, {32, 5000}},
      {1024, 768, 32, 5000, {1024, 768}, {32, 5000}},
  };
  for (const Case& c : cases) {
    vxPrefs->setInt("win.x", c.x);
    vxPrefs->setInt("win.y", c.y);
    vxPrefs->setInt("win.width", c.width);
    vxPrefs->setInt("win.height", c.height);
    EXPECT_EQ(savedWindowPosition("win", QSize(1024, 768)), c.position) << c.x << "," << c.y;
    EXPECT_EQ(savedWindowSize("win"), c.size) << c.width << "x" << c.height;
  }
}

TEST_F(Layout, AWindowFrameRoundTripsThroughTheStore) {
  QWidget window;
  window.move(40, 50);
  window.resize(333, 222);
  saveWindowFrame(&window, "connectWindowSize");
  EXPECT_EQ(vxPrefs->getInt("connectWindowSize.x", 0, 10000, -1), 40);
  EXPECT_EQ(vxPrefs->getInt("connectWindowSize.height", 0, 10000, -1), 222);
  QWidget other;
  restoreWindowFrame(&other, "connectWindowSize");
  EXPECT_EQ(other.pos(), QPoint(40, 50));
  EXPECT_EQ(other.size(), QSize(333, 222));
}

TEST_F(Layout, ColumnsComeBackInTheirSavedOrderAndWidths) {
  makeTable();
  QHeaderView* header = table_.horizontalHeader();
  header->moveSection(3, 0);  // order 3 0 1 2
  for (int c = 0; c < 4; c++) header->resizeSection(c, 40 + c * 10);
  saveTableColumns(&table_, "tbv");
  EXPECT_EQ(vxPrefs->getInt("tbv.col3.position", 0, 9, -1), 0);
  EXPECT_EQ(vxPrefs->getInt("tbv.col2.width", 0, 9999, -1), 60);

  QStandardItemModel model(0, 4);
  QTableView fresh;
  fresh.setModel(&model);
  restoreTableColumns(&fresh, "tbv");
  QList<int> order;
  for (int v = 0; v < 4; v++) order.append(fresh.horizontalHeader()->logicalIndex(v));
  EXPECT_EQ(order, (QList<int>{3, 0, 1, 2}));
  for (int c = 0; c < 4; c++) EXPECT_EQ(fresh.horizontalHeader()->sectionSize(c), 40 + c * 10);
}

TEST_F(Layout, OutOfRangeColumnValuesAreClamped) {
  makeTable();
  vxPrefs->setInt("tbl.col0.position", 9);
  vxPrefs->setInt("tbl.col0.width", 5000);
  vxPrefs->setInt("tbl.col1.position", 0);
  vxPrefs->setInt("tbl.col2.position", 1);
  vxPrefs->setInt("tbl.col3.position", 2);
  restoreTableColumns(&table_, "tbl");
  EXPECT_EQ(table_.horizontalHeader()->visualIndex(0), 3);
  EXPECT_EQ(table_.horizontalHeader()->sectionSize(0), 1000);
}

TEST_F(Layout, ColumnsAreKnownByTheIdentifierTheModelGives) {
  makeTable();
  for (int c = 0; c < 4; c++)
    model_.setHeaderData(c, Qt::Horizontal, 10 + c, kColumnIdentifierRole);
  saveTableColumns(&table_, "ids");
  EXPECT_EQ(vxPrefs->getInt("ids.col12.position", 0, 9, -1), 2);
  EXPECT_EQ(vxPrefs->getString("ids.col2.position", nullptr), nullptr);
}

TEST(FileIcons, NamesPickTheirIconByLowerCaseLastExtension) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Photo.JPG", "jpg"},  {"song.mp3", "mp3"},           {"disc.ISO", "iso"},
      {"README", "DEFAULT"}, {"archive.tar.gz", "DEFAULT"}, {"trailing.", "DEFAULT"},
      {"backup.tar", "tar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iconForFileName(c.name).cacheKey(), fileIcon(c.key).cacheKey()) << c.name;
  }
  EXPECT_EQ(fileIcon("jpg").cacheKey() == fileIcon("DEFAULT").cacheKey(), false);
}

TEST(GlobalImages, EveryNamedImageAndBadgeIsThere) {
  for (const char* key : {"addToFavorites", "eject", "play", "recent", "history",
                          "privateMessageSW", "pausedFile", "moveTo", "openFile", "openFolder"}) {
    EXPECT_FALSE(namedImage(key).isNull()) << key;
  }
  EXPECT_TRUE(namedImage("noSuchImage").isNull());
  for (int step = 0; step < 7; step++) {
    EXPECT_EQ(progressImage(false, step).size(), QSize(16, 16));
    EXPECT_EQ(progressImage(true, step).size(), QSize(16, 16));
  }
  // The empty badge leaves an icon untouched when drawn over it.
  QImage empty = imageAt16(fileIcon("EMPTY"));
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) ASSERT_EQ(empty.pixel(x, y), 0u);
  }
}
