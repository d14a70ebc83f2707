#pragma once

#include <QWidget>

class vxRateHistory;

// A small live graph of the total upload and download rates that a
// vxRateHistory holds, oldest at the left, scaled to the kept peak: the
// transfers window's status line shows it. Its tooltip names the newest
// rates and the peak.
class RateGraph : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 22;

  explicit RateGraph(QWidget* parent = nullptr);

  // Not owned; null shows an empty graph. Call refresh() after samples came.
  void setHistory(const vxRateHistory* history);
  void refresh();

  QSize sizeHint() const override { return QSize(kWidth, kHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawRates(class QPainter& painter, bool upload);

  const vxRateHistory* history_ = nullptr;
};
