// The size field of the search window: what an entry reads as, how a size
// is shown, and how the stepper moves it.
#include "DataSizeFormatter.h"

#include <QLineEdit>
#include <QTest>

#include "DecimalCommaLocale.h"
#include "QtTestSupport.h"
#include "SizeField.h"

namespace {

constexpr int64_t kGiB = 1073741824;

QLineEdit* editorOf(SizeField& field) { return field.findChild<QLineEdit*>(); }

TEST(DataSizeFormatterTest, EntriesReadAsBytesAndAnythingElseAsZero) {
  struct Case {
    const char* entry;
    int64_t bytes;
  };
  const Case cases[] = {
      {"1.5 mb", 1572864}, {"2 GB", kGiB},  // capped
      {"abc", 0},          {"700", 700},     {"700 Bytes", 700},
      {"10 KB", 10240},    {"0.5 kb", 512},  {"3 tb", 0},  // not a unit of ours
      {"mb", 0},                                           // no number
      {"10 ", 0},                                          // the unit after the last space is empty
      {"-5 mb", 0},                                        // below the range
      {"nan bytes", 0},    {"inf gb", kGiB}, {"", 0},
      {"1.00 GB", kGiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataSizeFormatter::valueForString(QString::fromUtf8(c.entry)), c.bytes) << c.entry;
}

TEST(DataSizeFormatterTest, ShowsClampedSizesAsFormatBytesAndReadsThemBack) {
  EXPECT_EQ(DataSizeFormatter::stringForValue(10485760), "10.00 MB");
  EXPECT_EQ(DataSizeFormatter::stringForValue(700), "700.00 Bytes");
  EXPECT_EQ(DataSizeFormatter::stringForValue(kGiB * 4), "1.00 GB");
  EXPECT_EQ(DataSizeFormatter::stringForValue(-3), "0.00 Bytes");
  for (int64_t bytes : {int64_t{0}, int64_t{700}, int64_t{1572864}, int64_t{10485760}, kGiB})
    EXPECT_EQ(DataSizeFormatter::valueForString(DataSizeFormatter::stringForValue(bytes)), bytes);
}

TEST(DataSizeFormatterTest, IncrementIsAnEighthOfTheSizeAndAtLeastOne) {
  EXPECT_EQ(DataSizeFormatter::incrementFor(0), 1);
  EXPECT_EQ(DataSizeFormatter::incrementFor(7), 1);
  EXPECT_EQ(DataSizeFormatter::incrementFor(800), 100);
  EXPECT_EQ(DataSizeFormatter::incrementFor(kGiB), kGiB / 8);
}

TEST(SizeFieldTest, TypedEntryBecomesBytesAndIsShownFormatted) {
  SizeField field;
  field.show();
  editorOf(field)->selectAll();
  QTest::keyClicks(editorOf(field), "1.5 mb");
  EXPECT_EQ(field.size(), 1572864);
  // Editing ends: the text is the formatter's, the value stays exact.
  QTest::keyClick(editorOf(field), Qt::Key_Return);
  EXPECT_EQ(editorOf(field)->text(), "1.50 MB");
  EXPECT_EQ(field.size(), 1572864);

  editorOf(field)->selectAll();
  QTest::keyClicks(editorOf(field), "lots");
  QTest::keyClick(editorOf(field), Qt::Key_Return);
  EXPECT_EQ(field.size(), 0);
  EXPECT_EQ(editorOf(field)->text(), "0.00 Bytes");
}

// The desktop program takes the C library's locale from the environment;
// sizes still read and show with a decimal point.
TEST(SizeFieldTest, ReadsAndShowsADecimalPointUnderADecimalCommaLocale) {
  DecimalCommaLocale german;
  if (!german.active()) GTEST_SKIP() << german.whyNot();
  EXPECT_EQ(DataSizeFormatter::valueForString("1.5 mb"), 1572864);
  EXPECT_EQ(DataSizeFormatter::stringForValue(10485760), "10.00 MB");
  SizeField field;
  field.show();
  editorOf(field)->selectAll();
  QTest::keyClicks(editorOf(field), "1.5 mb");
  EXPECT_EQ(field.size(), 1572864);
  QTest::keyClick(editorOf(field), Qt::Key_Return);
  EXPECT_EQ(editorOf(field)->text(), "1.50 MB");
}

TEST(SizeFieldTest, EachClickMovesByTheIncrementWithinTheRange) {
  struct Case {
    int64_t from;
    int steps;
    int64_t to;
  };
  const Case cases[] = {
      {0, 1, 1},           {800, 1, 900},   {900, -1, 788},  // 900 - 900/8
      {0, -1, 0},          {kGiB, 1, kGiB}, {kGiB, -1, kGiB - kGiB / 8},
      {kGiB - 5, 1, kGiB}, {8, 3, 11},
  };
  SizeField field;
  for (const Case& c : cases) {
    field.setSize(c.from);
    field.stepBy(c.steps);
    EXPECT_EQ(field.size(), c.to) << c.from << " by " << c.steps;
    EXPECT_EQ(editorOf(field)->text(), DataSizeFormatter::stringForValue(c.to));
  }
  // The arrow keys are the stepper's clicks.
  field.setSize(800);
  field.show();
  field.setFocus();
  QTest::keyClick(&field, Qt::Key_Up);
  EXPECT_EQ(field.size(), 900);
}

}  // namespace
