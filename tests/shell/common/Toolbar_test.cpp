#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMainWindow>
#include <QToolButton>

#include "LogCapture.h"
#include "QtTestSupport.h"
#include "Toolbar.h"
#include "ToolbarControlItem.h"
#include "ToolbarCustomizeDialog.h"
#include "ToolbarDataSource.h"
#include "ViewSelectionButton.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovStrings.h"

namespace {

// A window controller that records clicks and enables what it is told to.
class RecordingTarget : public ToolbarTarget {
 public:
  void itemClicked(ToolbarItem* sender) override { clicked.append(sender->itemIdentifier()); }
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(ToolbarItem* item) override {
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
  Toolbar* bar = new Toolbar("tbTest", &window);
  testing::internal::CaptureStdout();
  ToolbarDataSource source(buttonSet_, bar);
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("No Data For Toolbar: " + scratchPath("tbTest")), std::string::npos);
  EXPECT_FALSE(kovFileExists(scratchPath("tbTest").c_str()));

  EXPECT_EQ(source.defaultItemIdentifiers(), kDefaults);
  EXPECT_EQ(bar->itemIdentifiers(), kDefaults);
  EXPECT_EQ(source.getButton("noSuchItem"), nullptr);
  EXPECT_EQ(source.allowedItemIdentifiers().mid(kDefaults.size()),
            (QStringList{Toolbar::kSeparatorItem, Toolbar::kSpaceItem, Toolbar::kFlexibleSpaceItem,
                         Toolbar::kCustomizeItem}));

  ToolbarItem* play = source.getButton("play");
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
  Toolbar* bar = new Toolbar("tbClicks", &window);
  ToolbarDataSource source(buttonSet_, bar);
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
  QStringList custom = {"stop", Toolbar::kSeparatorItem, "play", Toolbar::kFlexibleSpaceItem,
                        "activeSearch"};
  {
    QMainWindow window;
    Toolbar* bar = new Toolbar("tbRoundTrip", &window);
    ToolbarDataSource source(buttonSet_, bar);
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
  Toolbar* bar = new Toolbar("tbRoundTrip", &window);
  testing::internal::CaptureStdout();
  ToolbarDataSource source(buttonSet_, bar);
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Configuring Toolbar: " + scratchPath("tbRoundTrip")), std::string::npos);
  EXPECT_EQ(bar->itemIdentifiers(), custom);
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_FALSE(kovFileExists(scratchPath("tbRoundTrip").c_str()));
  // Another toolbar's identifier has nothing stored.
  QMainWindow otherWindow;
  Toolbar* other = new Toolbar("tbOther", &otherWindow);
  ToolbarDataSource otherSource(buttonSet_, other);
  EXPECT_EQ(other->itemIdentifiers(), kDefaults);
}

TEST_F(Toolbars, RestoringIgnoresItemsThatAreNotAllowedAndDuplicates) {
  vxPrefs->setString("tbOdd",
                     "display: labelOnly\nitem: play\nitem: ghost\nitem: play\nitem: "
                     "vx.separator\nitem: vx.separator\n");
  QMainWindow window;
  Toolbar* bar = new Toolbar("tbOdd", &window);
  ToolbarDataSource source(buttonSet_, bar);
  EXPECT_EQ(bar->itemIdentifiers(),
            (QStringList{"play", Toolbar::kSeparatorItem, Toolbar::kSeparatorItem}));
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextOnly);

  vxPrefs->setString("tbJunk", "not a configuration");
  Toolbar* junk = new Toolbar("tbJunk", &window);
  ToolbarDataSource junkSource(buttonSet_, junk);
  EXPECT_EQ(junk->itemIdentifiers(), kDefaults);
}

TEST_F(Toolbars, TheCustomiseDialogAddsRemovesAndReordersAllowedItems) {
  QMainWindow window;
  Toolbar* bar = new Toolbar("tbDialog", &window);
  ToolbarDataSource source(buttonSet_, bar);
  bar->setItemIdentifiers({"play", "stop"});
  testing::internal::CaptureStdout();
  {
    ToolbarCustomizeDialog dialog(bar, &window);
    dialog.addAvailableItem("activeSearch");
    dialog.addAvailableItem("play");  // already there
    dialog.addAvailableItem(Toolbar::kSpaceItem);
    dialog.addAvailableItem(Toolbar::kSpaceItem);
    dialog.moveChosenItem(2, -2);
    dialog.removeChosenItem(1);
    EXPECT_EQ(dialog.chosenIdentifiers(),
              (QStringList{"activeSearch", "stop", Toolbar::kSpaceItem, Toolbar::kSpaceItem}));
    bar->setItemIdentifiers(dialog.chosenIdentifiers());
    dialog.useDefaultSet();
    EXPECT_EQ(dialog.chosenIdentifiers(), kDefaults);
  }
  fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  // "play" left the toolbar; the removal notice says so and changes nothing.
  EXPECT_NE(printed.find("removing item"), std::string::npos);
  EXPECT_EQ(bar->itemIdentifiers(),
            (QStringList{"activeSearch", "stop", Toolbar::kSpaceItem, Toolbar::kSpaceItem}));
}

TEST_F(Toolbars, AViewInstalledLaterKeepsTheItemsPlaceAndItsFixedSize) {
  QMainWindow window;
  Toolbar* bar = new Toolbar("tbTransfers", &window);
  window.addToolBar(bar);
  ToolbarDataSource source(buttonSet_, bar);
  QList<QAction*> before = bar->actions();
  ToolbarItem* filter = source.getButton("transferControlView");
  QWidget* view = new QWidget;
  filter->setView(view);
  EXPECT_EQ(bar->actions(), before);
  EXPECT_EQ(bar->widgetForAction(filter), view);
  EXPECT_EQ(view->minimumSize(), QSize(306, 32));
  EXPECT_EQ(view->maximumSize(), QSize(306, 32));
}

TEST_F(Toolbars, AToolbarSurvivesItsDataSource) {
  QMainWindow window;
  Toolbar* bar = new Toolbar("tbOrder", &window);
  {
    ToolbarDataSource source(buttonSet_, bar);
    EXPECT_EQ(bar->actions().size(), kDefaults.size());
  }
  EXPECT_EQ(bar->delegate(), nullptr);
  EXPECT_TRUE(bar->actions().isEmpty());
}

TEST(ToolbarControlItemDeathTest, TheViewMustBeAControl) {
  ToolbarControlItem item("privateMessage");
  EXPECT_ASSERTION(item.setView(new QWidget), "cntrl isKindOfClass:\\[NSControl class\\]");
}
