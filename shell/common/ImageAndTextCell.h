#pragma once

#include <functional>

#include <QPixmap>
#include <QStyledItemDelegate>

// A table cell that shows an icon before its text. The image is the cell's
// own, or the one the window's provider gives for the row being drawn. The
// image takes the leftmost image width + 3 points; text, editing and
// selection use the rest. With a progress provider, a cell whose progress is
// 0 to 100 draws a progress bar behind its text in the text part.
class ImageAndTextCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using ImageProvider = std::function<QPixmap(const QModelIndex& index)>;
  // The percentage done of the cell's row, or -1 for no bar.
  using ProgressProvider = std::function<int(const QModelIndex& index)>;

  explicit ImageAndTextCell(QObject* parent = nullptr);

  void setImage(const QPixmap& image) { image_ = image; }
  const QPixmap& image() const { return image_; }
  void setImageProvider(ImageProvider provider) { provider_ = std::move(provider); }
  void setProgressProvider(ProgressProvider provider) { progress_ = std::move(provider); }
  // The bar's percentage for the cell, -1 without one.
  int progressFor(const QModelIndex& index) const;

  // The two parts of a cell frame for an image of this size.
  static QRect imageFrame(const QRect& cell, const QSize& image);
  static QRect textFrame(const QRect& cell, const QSize& image);
  // Where the image is drawn: 3 points in, centred vertically (rounded
  // down the screen).
  static QPoint imageOrigin(const QRect& cell, const QSize& image);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 private:
  QPixmap imageFor(const QModelIndex& index) const;

  void paintProgress(QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index, int percent) const;

  QPixmap image_;
  ImageProvider provider_;
  ProgressProvider progress_;
};
