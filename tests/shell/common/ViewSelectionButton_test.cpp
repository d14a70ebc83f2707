#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "QtTestSupport.h"
#include "ViewSelectionButton.h"

namespace {

class RecordingDelegate : public ViewSelectionButtonDelegate {
 public:
  void viewButtonWasClicked(int segment, const QVariant& identifier) override {
    segments.append(segment);
    identifiers.append(identifier);
  }
  QList<int> segments;
  QVariantList identifiers;
};

class ViewButton : public testing::Test {
 protected:
  void SetUp() override {
    button_.setDelegate(&delegate_);
    for (int b = 0; b < 3; b++) button_.setButtons(b, QString("view%1").arg(b));
  }
  // Presses at one horizontal position and releases at another.
  void drag(int pressX, int releaseX) {
    QTest::mousePress(&button_, Qt::LeftButton, Qt::NoModifier, QPoint(pressX, 11));
    pressedImage_ = button_.shownImage();
    QTest::mouseRelease(&button_, Qt::LeftButton, Qt::NoModifier, QPoint(releaseX, 11));
  }

  ViewSelectionButton button_;
  RecordingDelegate delegate_;
  QString pressedImage_;
};

}  // namespace

TEST_F(ViewButton, StartsOnTheFirstSegment) {
  EXPECT_EQ(button_.downButton(), 0);
  EXPECT_EQ(button_.shownImage(), "s1");
  EXPECT_EQ(button_.size(), QSize(72, 22));
}

TEST_F(ViewButton, PressingOneSegmentAndReleasingOverAnotherChangesNothing) {
  drag(60, 5);  // press segment 2, release over 0
  EXPECT_EQ(pressedImage_, "d3");
  EXPECT_EQ(button_.shownImage(), "s1");
  EXPECT_EQ(button_.downButton(), 0);
  EXPECT_TRUE(delegate_.segments.isEmpty());
}

TEST_F(ViewButton, ClickingTheSameSegmentTwiceTellsTheDelegateOnce) {
  drag(30, 40);
  drag(30, 40);
  EXPECT_EQ(delegate_.segments, (QList<int>{1}));
  EXPECT_EQ(delegate_.identifiers.value(0).toString(), "view1");
  EXPECT_EQ(button_.downButton(), 1);
  EXPECT_EQ(button_.shownImage(), "s2");
}

TEST_F(ViewButton, SegmentsAreTwentyFourPointsWide) {
  struct Case {
    int x;
    int segment;
  } cases[] = {{0, 0}, {23, 0}, {24, 1}, {47, 1}, {48, 2}, {71, 2}};
  for (const Case& c : cases) {
    button_.proformClick(c.segment == 0 ? 1 : 0);
    drag(c.x, c.x);
    EXPECT_EQ(button_.downButton(), c.segment) << c.x;
  }
}

TEST_F(ViewButton, ReleasingLeftOfTheButtonIsNotAClickOnTheFirstSegment) {
  button_.proformClick(2);
  delegate_.segments.clear();
  drag(5, -10);
  EXPECT_EQ(button_.downButton(), 2);
  EXPECT_TRUE(delegate_.segments.isEmpty());
}

TEST_F(ViewButton, PerformingAClickTellsTheDelegateEvenForTheSelectedSegment) {
  button_.proformClick(0);
  button_.proformClick(2);
  EXPECT_EQ(delegate_.segments, (QList<int>{0, 2}));
  EXPECT_EQ(button_.shownImage(), "s3");
}

// Both states are reached for certain: the button's window is made active,
// then another window takes over, then the first comes back.
TEST_F(ViewButton, TheSelectionIsDimmedWhileItsWindowIsInactive) {
  QWidget window;
  ViewSelectionButton* inWindow = new ViewSelectionButton(&window);
  inWindow->proformClick(1);
  QWidget other;
  window.show();
  other.show();
  struct Step {
    QWidget* activated;
    bool buttonWindowActive;
    const char* image;
  };
  for (const Step& step :
       {Step{&window, true, "s2"}, Step{&other, false, "b2"}, Step{&window, true, "s2"}}) {
    step.activated->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(step.activated)) << step.image;
    ASSERT_EQ(window.isActiveWindow(), step.buttonWindowActive) << step.image;
    EXPECT_TRUE(pumpUntil([&] { return inWindow->shownImage() == step.image; }, 2000))
        << "expected " << step.image << ", shown " << inWindow->shownImage().toStdString();
  }
}

TEST(ViewButtonDeathTest, SegmentsOutsideZeroToTwoAndUnpressedReleasesAreInternalErrors) {
  ViewSelectionButton button;
  EXPECT_ASSERTION(button.proformClick(3), "Buttons Have an int range of 0-2");
  EXPECT_ASSERTION(button.setButtons(-1, QVariant()), "Buttons Have an int range of 0-2");
  EXPECT_ASSERTION(QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)),
                   "downFrame != -1");
}
