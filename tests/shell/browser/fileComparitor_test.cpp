#include "fileComparitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovDatum.h"
#include "kovTree.h"

namespace {

// Folders "b" and "A" and three files of different sizes, in an order that
// no rule gives.
class FileOrder : public testing::Test {
 protected:
  void SetUp() override {
    root = new kovTree("root", nullptr);
    addFile("c.txt", 5);
    addFolder("b");
    addFile("B.txt", 30);
    addFolder("A");
    addFile("a.txt", 20);
  }
  void TearDown() override {
    root->deleteAllData();
    delete root;
  }

  void addFolder(const char* name) {
    kovDatum* row = new kovDatum(name, "--");
    row->setIntVal("Expandable", 1);
    root->addChild(name, row);
  }
  void addFile(const char* name, int64_t size) {
    kovDatum* row = new kovDatum(name, "size text");
    row->setInt64Val("size", size);
    root->addChild(name, row);
  }

  std::vector<std::string> sortedBy(fileComparitor& order) {
    root->sortChildren(&order);
    std::vector<std::string> names;
    for (int i = 0; i < root->numChildren(); i++)
      names.push_back(static_cast<kovDatum*>(root->getChild(i)->getData())->column(0));
    return names;
  }

  kovTree* root;
};

TEST_F(FileOrder, FoldersComeFirstAndFilesGoByNameOrSize) {
  // Folders all read "--" in column 1, so by size they may come in either
  // order; "*" stands for one of them.
  struct Case {
    std::vector<int> columnsChosen;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {"A", "b", "a.txt", "B.txt", "c.txt"}},
      {{0}, {"c.txt", "B.txt", "a.txt", "b", "A"}},
      {{1}, {"*", "*", "c.txt", "a.txt", "B.txt"}},
      {{1, 1}, {"B.txt", "a.txt", "c.txt", "*", "*"}},
      {{1, 0}, {"A", "b", "a.txt", "B.txt", "c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.columnsChosen));
    fileComparitor order;
    for (int column : c.columnsChosen) order.selectColumn(column);
    std::vector<std::string> names = sortedBy(order);
    for (size_t i = 0; i < names.size() && i < c.expected.size(); i++)
      if (c.expected[i] == "*" && (names[i] == "A" || names[i] == "b")) names[i] = "*";
    EXPECT_EQ(names, c.expected);
  }
}

TEST_F(FileOrder, SizesAreComparedAsNumbersNotAsTheirTexts) {
  root->deleteAllData();
  delete root;
  root = new kovTree("root", nullptr);
  addFile("small", 9);
  addFile("huge", 10000000000LL);
  addFile("mid", 100);
  fileComparitor order;
  order.selectColumn(1);
  EXPECT_EQ(sortedBy(order), (std::vector<std::string>{"small", "mid", "huge"}));
}

}  // namespace
