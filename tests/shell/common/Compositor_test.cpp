#include <gtest/gtest.h>

#include <cstring>

#include <QColor>
#include <QImage>

#include "Compositor.h"
#include "QtTestSupport.h"

namespace {

QImage filled(int side, QColor colour) {
  QImage image(side, side, QImage::Format_RGBA8888);
  image.fill(colour);
  return image;
}

}  // namespace

TEST(Compositor, ABadgeTransparentButForACornerShowsTheIconEverywhereElse) {
  QImage icon = filled(16, QColor(10, 20, 30, 255));
  QImage badge = filled(16, QColor(0, 0, 0, 0));
  for (int y = 12; y < 16; y++) {
    for (int x = 12; x < 16; x++) badge.setPixelColor(x, y, QColor(200, 0, 0, 255));
  }
  QImage result = Compositor::overlayImage(badge, icon);
  ASSERT_EQ(result.size(), QSize(16, 16));
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      QColor expected = (x >= 12 && y >= 12) ? QColor(200, 0, 0, 255) : QColor(10, 20, 30, 255);
      ASSERT_EQ(result.pixelColor(x, y), expected) << x << "," << y;
    }
  }
}

TEST(Compositor, OnlyPixelsWithAllFourBytesZeroLetTheBottomThrough) {
  QImage bottom = filled(16, QColor(1, 2, 3, 255));
  QImage top(16, 16, QImage::Format_RGBA8888);
  top.fill(Qt::transparent);
  uchar* row = top.scanLine(0);
  const uchar invisibleWhite[4] = {255, 255, 255, 0};  // transparent, yet not all zero
  const uchar halfAlpha[4] = {0, 0, 0, 1};
  memcpy(row, invisibleWhite, 4);
  memcpy(row + 4, halfAlpha, 4);
  QImage result = Compositor::overlayImage(top, bottom);
  EXPECT_EQ(memcmp(result.constScanLine(0), invisibleWhite, 4), 0);
  EXPECT_EQ(memcmp(result.constScanLine(0) + 4, halfAlpha, 4), 0);
  EXPECT_EQ(result.pixelColor(2, 0), QColor(1, 2, 3, 255));
}

TEST(Compositor, ImagesInOtherPixelFormatsAreReadAsRGBA) {
  QImage bottom(16, 16, QImage::Format_ARGB32_Premultiplied);
  bottom.fill(QColor(0, 0, 255, 255));
  QImage top(16, 16, QImage::Format_ARGB32);
  top.fill(Qt::transparent);
  top.setPixelColor(0, 0, QColor(0, 255, 0, 255));
  QImage result = Compositor::overlayImage(top, bottom);
  EXPECT_EQ(result.pixelColor(0, 0), QColor(0, 255, 0, 255));
  EXPECT_EQ(result.pixelColor(5, 5), QColor(0, 0, 255, 255));
}

TEST(CompositorDeathTest, ImagesThatAreNot16By16AreInternalErrors) {
  EXPECT_ASSERTION(Compositor::overlayImage(filled(32, Qt::red), filled(16, Qt::blue)),
                   "Images must have non planar 16x16 bitMappedReps");
}
