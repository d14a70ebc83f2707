#include "ImageAndTextCell.h"

#include <cmath>

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QWidget>

namespace {

const int kImageInset = 3;

QSize logicalSize(const QPixmap& image) {
  return image.isNull() ? QSize(0, 0) : image.deviceIndependentSize().toSize();
}

}  // namespace

ImageAndTextCell::ImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) {}

QRect ImageAndTextCell::imageFrame(const QRect& cell, const QSize& image) {
  return QRect(cell.x(), cell.y(), image.width() + kImageInset, cell.height());
}

QRect ImageAndTextCell::textFrame(const QRect& cell, const QSize& image) {
  int used = image.width() + kImageInset;
  return QRect(cell.x() + used, cell.y(), qMax(0, cell.width() - used), cell.height());
}

QPoint ImageAndTextCell::imageOrigin(const QRect& cell, const QSize& image) {
  int offset = static_cast<int>(std::ceil((cell.height() - image.height()) / 2.0));
  return QPoint(cell.x() + kImageInset, cell.y() + offset);
}

QPixmap ImageAndTextCell::imageFor(const QModelIndex& index) const {
  return provider_ ? provider_(index) : image_;
}

int ImageAndTextCell::progressFor(const QModelIndex& index) const {
  if (!progress_) return -1;
  int percent = progress_(index);
  return percent < 0 ? -1 : qMin(percent, 100);
}

// The bar replaces the cell's own text, which it shows inside itself.
void ImageAndTextCell::paintProgress(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index, int percent) const {
  QStyleOptionViewItem item(option);
  initStyleOption(&item, index);
  item.text.clear();
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, option.widget);
  QStyleOptionProgressBar bar;
  bar.rect = option.rect.adjusted(1, 2, -1, -2);
  bar.minimum = 0;
  bar.maximum = 100;
  bar.progress = percent;
  bar.text = index.data(Qt::DisplayRole).toString();
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  bar.palette = option.palette;
  bar.fontMetrics = option.fontMetrics;
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QPixmap image = imageFor(index);
  if (image.isNull()) {
    int percent = progressFor(index);
    if (percent >= 0) {
      paintProgress(painter, option, index, percent);
      return;
    }
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QSize size = logicalSize(image);
  QStyleOptionViewItem textOption(option);
  textOption.rect = textFrame(option.rect, size);
  // The image part gets the same background as the text part.
  QStyleOptionViewItem background(option);
  initStyleOption(&background, index);
  if (background.backgroundBrush.style() != Qt::NoBrush) {
    painter->fillRect(imageFrame(option.rect, size), background.backgroundBrush);
  } else if (option.state & QStyle::State_Selected) {
    painter->fillRect(imageFrame(option.rect, size), option.palette.highlight());
  }
  painter->drawPixmap(imageOrigin(option.rect, size), image);
  QStyledItemDelegate::paint(painter, textOption, index);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  QPixmap image = imageFor(index);
  size.rwidth() += logicalSize(image).width() + kImageInset;
  return size;
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  QStyleOptionViewItem textOption(option);
  textOption.rect = textFrame(option.rect, logicalSize(imageFor(index)));
  QStyledItemDelegate::updateEditorGeometry(editor, textOption, index);
}
