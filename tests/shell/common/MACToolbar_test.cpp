#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QToolButton>

#include "KOToolbarControlItem.h"
#include "LogCapture.h"
#include "MACToolbar.h"
#include "MACToolbarDataSource.h"
#include "QtTestSupport.h"
#include "ToolbarCustomizeDialog.h"
#include "ViewSelectionButton.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovStrings.h"

namespace {

// A window controller that records clicks and enables what it is told to.
class RecordingTarget : public MACToolbarTarget {
 public:
  void itemClicked(MACToolbarItem* sender) override { clicked.append(sender->itemIdentifier()); }
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(MACToolbarItem* item) override {
    return !disabled.contains(item->itemIdentifier());
  }
  QStringList clicked;
  QStringList disabled;
};

class Toolbars : public ShellPrefsTest {
 protected:
  // The tests follow the toolbar store by its traces.
  ScopedDebugLog traces_;
  void SetUp() override {
    ShellPrefsTest::SetUp();
    buttonSet_ = new kovHashTable(64);
    const char* entries[][2] = {{"play", "Resume"},         {"noSuchItem", "Skipped"},
                                {"stop", "Stop"},           {"viewSwitch", ""},
                                {"privateMessage", ""},     {"activeSearch", "Search"},
                                {"transferControlView", ""}};
    for (auto& e : entries) buttonSet_->put(e[0], const_cast<char*>(e[1]));
  }
  void TearDown() override {
    delete buttonSet_;
    ShellPrefsTest::TearDown();
  }
  std::string scratchPath(const char* identifier) {
    return std::string(supportDir) + identifier + ".temp.config";
  }

  kovHashTable* buttonSet_ = nullptr;
};

const QStringList kDefaults = {"play",           "stop",         "viewSwitch",
                               "privateMessage", "activeSearch", "transferControlView"};

}  // namespace

TEST_F(Toolbars, AButtonSetBuildsItsItemsInOrderAndSkipsUnknownOnes) {
  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbTest", &window);
  testing::internal::CaptureStdout();
  MACToolbarDataSource source(buttonSet_, bar);
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("No Data For Toolbar: " + scratchPath("tbTest")), std::string::npos);
  EXPECT_FALSE(kovFileExists(scratchPath("tbTest").c_str()));

  EXPECT_EQ(source.defaultItemIdentifiers(), kDefaults);
  EXPECT_EQ(bar->itemIdentifiers(), kDefaults);
  EXPECT_EQ(source.getButton("noSuchItem"), nullptr);
  EXPECT_EQ(source.allowedItemIdentifiers().mid(kDefaults.size()),
            (QStringList{MACToolbar::kSeparatorItem, MACToolbar::kSpaceItem,
                         MACToolbar::kFlexibleSpaceItem, MACToolbar::kCustomizeItem}));

  MACToolbarItem* play = source.getButton("play");
  EXPECT_EQ(play->label(), "Resume");
  EXPECT_EQ(play->paletteLabel(), "Resume");
  EXPECT_EQ(play->icon().cacheKey(), namedImage("play").cacheKey());
  EXPECT_EQ(source.getButton("viewSwitch")->label(), "View");
  EXPECT_NE(qobject_cast<ViewSelectionButton*>(source.getButton("viewSwitch")->view()), nullptr);
  EXPECT_EQ(source.getButton("privateMessage")->label(), "Message");
  EXPECT_EQ(source.getButton("transferControlView")->paletteLabel(), "Filter");
  EXPECT_EQ(source.getButton("transferControlView")->view(), nullptr);
  EXPECT_EQ(source.getButton("activeSearch")->label(), "Search");
  EXPECT_NE(qobject_cast<QLineEdit*>(source.getButton("activeSearch")->view()), nullptr);
}

TEST_F(Toolbars, ClicksReachTheTargetWithTheItemAndValidationAsksIt) {
  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbClicks", &window);
  MACToolbarDataSource source(buttonSet_, bar);
  RecordingTarget target;
  source.setTarget(&target);
  source.getButton("stop")->trigger();
  qobject_cast<QToolButton*>(source.getButton("privateMessage")->view())->click();
  EXPECT_EQ(target.clicked, (QStringList{"stop", "privateMessage"}));

  target.disabled = {"play", "privateMessage"};
  bar->validateVisibleItems();
  EXPECT_FALSE(source.getButton("play")->isEnabled());
  EXPECT_TRUE(source.getButton("stop")->isEnabled());
  EXPECT_FALSE(source.getButton("privateMessage")->view()->isEnabled());
  // An item without a target of its own, or a target that does not
  // validate, stays enabled.
  EXPECT_TRUE(source.getButton("activeSearch")->isEnabled());
  source.setTarget(nullptr);
  bar->validateVisibleItems();
  EXPECT_TRUE(source.getButton("play")->isEnabled());
}

TEST_F(Toolbars, ACustomisedConfigurationIsSavedAndRestoredUnderTheIdentifier) {
  QStringList custom = {"stop", MACToolbar::kSeparatorItem, "play", MACToolbar::kFlexibleSpaceItem,
                        "activeSearch"};
  {
    QMainWindow window;
    MACToolbar* bar = new MACToolbar("tbRoundTrip", &window);
    MACToolbarDataSource source(buttonSet_, bar);
    bar->setItemIdentifiers(custom);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    saveToolbar(bar);
    EXPECT_FALSE(kovFileExists(scratchPath("tbRoundTrip").c_str()));
  }
  // Through the settings file, as the next launch would read it.
  ASSERT_TRUE(vxPrefs->save(nullptr));
  delete vxPrefs;
  vxPrefs = new kovPreferences(settingsFile, emptyDefaults().c_str());

  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbRoundTrip", &window);
  testing::internal::CaptureStdout();
  MACToolbarDataSource source(buttonSet_, bar);
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Configuring Toolbar: " + scratchPath("tbRoundTrip")), std::string::npos);
  EXPECT_EQ(bar->itemIdentifiers(), custom);
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_FALSE(kovFileExists(scratchPath("tbRoundTrip").c_str()));
  // Another toolbar's identifier has nothing stored.
  QMainWindow otherWindow;
  MACToolbar* other = new MACToolbar("tbOther", &otherWindow);
  MACToolbarDataSource otherSource(buttonSet_, other);
  EXPECT_EQ(other->itemIdentifiers(), kDefaults);
}

TEST_F(Toolbars, RestoringIgnoresItemsThatAreNotAllowedAndDuplicates) {
  vxPrefs->setString("tbOdd",
                     "display: labelOnly\nitem: play\nitem: ghost\nitem: play\nitem: "
                     "vx.separator\nitem: vx.separator\n");
  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbOdd", &window);
  MACToolbarDataSource source(buttonSet_, bar);
  EXPECT_EQ(bar->itemIdentifiers(),
            (QStringList{"play", MACToolbar::kSeparatorItem, MACToolbar::kSeparatorItem}));
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextOnly);

  vxPrefs->setString("tbJunk", "not a configuration");
  MACToolbar* junk = new MACToolbar("tbJunk", &window);
  MACToolbarDataSource junkSource(buttonSet_, junk);
  EXPECT_EQ(junk->itemIdentifiers(), kDefaults);
}

TEST_F(Toolbars, TheCustomiseDialogAddsRemovesAndReordersAllowedItems) {
  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbDialog", &window);
  MACToolbarDataSource source(buttonSet_, bar);
  bar->setItemIdentifiers({"play", "stop"});
  testing::internal::CaptureStdout();
  {
    ToolbarCustomizeDialog dialog(bar, &window);
    dialog.addAvailableItem("activeSearch");
    dialog.addAvailableItem("play");  // already there
    dialog.addAvailableItem(MACToolbar::kSpaceItem);
    dialog.addAvailableItem(MACToolbar::kSpaceItem);
    dialog.moveChosenItem(2, -2);
    dialog.removeChosenItem(1);
    EXPECT_EQ(
        dialog.chosenIdentifiers(),
        (QStringList{"activeSearch", "stop", MACToolbar::kSpaceItem, MACToolbar::kSpaceItem}));
    bar->setItemIdentifiers(dialog.chosenIdentifiers());
    dialog.useDefaultSet();
    EXPECT_EQ(dialog.chosenIdentifiers(), kDefaults);
  }
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  // "play" left the toolbar; the removal notice says so and changes nothing.
  EXPECT_NE(printed.find("removing item"), std::string::npos);
  EXPECT_EQ(bar->itemIdentifiers(),
            (QStringList{"activeSearch", "stop", MACToolbar::kSpaceItem, MACToolbar::kSpaceItem}));
}

TEST_F(Toolbars, AViewInstalledLaterKeepsTheItemsPlaceAndItsFixedSize) {
  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbTransfers", &window);
  window.addToolBar(bar);
  MACToolbarDataSource source(buttonSet_, bar);
  QList<QAction*> before = bar->actions();
  MACToolbarItem* filter = source.getButton("transferControlView");
  QWidget* view = new QWidget;
  filter->setView(view);
  EXPECT_EQ(bar->actions(), before);
  EXPECT_EQ(bar->widgetForAction(filter), view);
  EXPECT_EQ(view->minimumSize(), QSize(306, 32));
  EXPECT_EQ(view->maximumSize(), QSize(306, 32));
}

TEST_F(Toolbars, AToolbarSurvivesItsDataSource) {
  QMainWindow window;
  MACToolbar* bar = new MACToolbar("tbOrder", &window);
  {
    MACToolbarDataSource source(buttonSet_, bar);
    EXPECT_EQ(bar->actions().size(), kDefaults.size());
  }
  EXPECT_EQ(bar->delegate(), nullptr);
  EXPECT_TRUE(bar->actions().isEmpty());
}

TEST(ToolbarControlItemDeathTest, TheViewMustBeAControl) {
  KOToolbarControlItem item("privateMessage");
  EXPECT_ASSERTION(item.setView(new QWidget), "cntrl isKindOfClass:\\[NSControl class\\]");
}
