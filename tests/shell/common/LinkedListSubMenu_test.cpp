#include <gtest/gtest.h>

#include <string>

#include <QAction>

#include "LinkedListSubMenu.h"
#include "QtTestSupport.h"
#include "kovDatum.h"
#include "kovLinkedList.h"

namespace {

class RecentHubs : public LinkedListSubMenuSource {
 public:
  kovLinkedList* getMenuList(LinkedListSubMenu*) override {
    kovLinkedList* rows = new kovLinkedList;
    for (int i = 0; i < count; i++) {
      std::string title = "hub " + std::to_string(i);
      std::string address = "127.0.0.1:" + std::to_string(4110 + i);
      rows->append(new kovDatum(title.c_str(), address.c_str()));
    }
    return rows;
  }
  void menuItemClicked(QAction* item) override { clicked = item->data().toString(); }
  int count = 5;
  QString clicked;
};

}  // namespace

TEST(SubMenu, IsRebuiltFromItsSourceEachTimeItOpens) {
  RecentHubs hubs;
  LinkedListSubMenu menu("Recent Hubs");
  EXPECT_EQ(menu.menuAction()->text(), "Recent Hubs");
  menu.setDataSource(&hubs);
  menu.submenu();
  EXPECT_EQ(menu.actions().size(), 5);
  hubs.count = 3;
  emit menu.aboutToShow();
  ASSERT_EQ(menu.actions().size(), 3);
  EXPECT_EQ(menu.actions().at(2)->text(), "hub 2");
  menu.actions().at(1)->trigger();
  EXPECT_EQ(hubs.clicked, "127.0.0.1:4111");
}

TEST(SubMenu, WithoutASourceItKeepsItsItems) {
  LinkedListSubMenu menu("Recent Hubs");
  menu.addAction("kept");
  testing::internal::CaptureStdout();
  EXPECT_EQ(menu.submenu(), &menu);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "linkedListSource not set\n");
  EXPECT_EQ(menu.actions().size(), 1);
}
