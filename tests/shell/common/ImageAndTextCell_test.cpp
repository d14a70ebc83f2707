#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include "ImageAndTextCell.h"
#include "QtTestSupport.h"

TEST(ImageCell, TheImageTakesItsWidthPlusThreeAndSitsCentred) {
  struct Case {
    QRect cell;
    QSize image;
    QRect imageArea;
    QRect textArea;
    QPoint origin;
  } cases[] = {
      {{10, 20, 200, 17}, {16, 16}, {10, 20, 19, 17}, {29, 20, 181, 17}, {13, 21}},
      {{0, 0, 100, 20}, {16, 16}, {0, 0, 19, 20}, {19, 0, 81, 20}, {3, 2}},
      {{0, 0, 100, 20}, {16, 15}, {0, 0, 19, 20}, {19, 0, 81, 20}, {3, 3}},  // ceil(2.5)
      {{0, 0, 10, 20}, {16, 16}, {0, 0, 19, 20}, {19, 0, 0, 20}, {3, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageAndTextCell::imageFrame(c.cell, c.image), c.imageArea);
    EXPECT_EQ(ImageAndTextCell::textFrame(c.cell, c.image), c.textArea);
    EXPECT_EQ(ImageAndTextCell::imageOrigin(c.cell, c.image), c.origin);
  }
}

TEST(ImageCell, TheCellGrowsByTheImageWidthPlusThree) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), "file.mp3");
  QStyleOptionViewItem option;
  ImageAndTextCell plain;
  QSize text = plain.QStyledItemDelegate::sizeHint(option, model.index(0, 0));
  EXPECT_EQ(plain.sizeHint(option, model.index(0, 0)).width(), text.width() + 3);
  ImageAndTextCell withImage;
  QPixmap icon(16, 16);
  withImage.setImage(icon);
  EXPECT_EQ(withImage.sizeHint(option, model.index(0, 0)).width(), text.width() + 19);
  ImageAndTextCell perRow;
  perRow.setImageProvider([](const QModelIndex&) { return QPixmap(20, 20); });
  EXPECT_EQ(perRow.sizeHint(option, model.index(0, 0)).width(), text.width() + 23);
}
