/*
 * Draws two rate curves from a history object it only borrows, and sums up the same numbers in the
 * tooltip. setHistory and refresh rebuild the tooltip and ask for a repaint; the samples are read
 * again when Qt delivers the paint event, so the history has to outlive the widget.
 */
#include "RateGraph.h"

#include <QPainter>
#include <QPainterPath>

#include "kovAlloc.h"
#include "kovStrings.h"
#include "vxRateHistory.h"

namespace {

const QColor kUploadColor(0xd0, 0x60, 0x20);
const QColor kDownloadColor(0x20, 0x70, 0xd0);

QString rateText(int64_t bps) {
  char* text = formatByteRate(static_cast<double>(bps));
  QString shown = QString::fromLatin1(text);
  kovFree(text);
  return shown;
}

}  // namespace

RateGraph::RateGraph(QWidget* parent) : QWidget(parent) {
  setObjectName("rateGraph");
  setFixedSize(kWidth, kHeight);
  refresh();
}

void RateGraph::setHistory(const vxRateHistory* history) {
  history_ = history;
  refresh();
}

void RateGraph::refresh() {
  if (history_ == nullptr || history_->count() == 0) {
    setToolTip("Upload and download rates of the last 10 minutes");
  } else {
    setToolTip(QString("Up %1, down %2 (peak %3 in the last 10 minutes)")
                   .arg(rateText(history_->latestUpload()), rateText(history_->latestDownload()),
                        rateText(history_->peak())));
  }
  update();
}

void RateGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  // Leaves just the frame when there is nothing to scale, and keeps drawRates from dividing by a
  // zero peak.
  if (history_ == nullptr || history_->count() == 0 || history_->peak() <= 0) return;
  painter.setRenderHint(QPainter::Antialiasing);
  // Download goes first, so the upload curve lies on top where the two cross.
  drawRates(painter, false);
  drawRates(painter, true);
}

// The newest sample sits at the right edge; a short history fills only the
// right part, so the graph moves left as time passes.
void RateGraph::drawRates(QPainter& painter, bool upload) {
  const int count = history_->count();
  const double peak = static_cast<double>(history_->peak());
  const double step = static_cast<double>(width() - 2) / std::max(1, history_->capacity() - 1);
  const double bottom = height() - 1.5;
  const double span = height() - 3.0;
  QPainterPath path;
  for (int i = 0; i < count; i++) {
    int64_t rate = upload ? history_->upload(i) : history_->download(i);
    double x = width() - 1.0 - (count - 1 - i) * step;
    // Both curves share one scale, and y grows downwards: at height 22 a rate of 0 lands at 20.5
    // and the peak at 20.5 - 19 = 1.5, inside the frame.
    double y = bottom - span * (static_cast<double>(rate) / peak);
    if (i == 0)
      path.moveTo(x, y);
    else
      path.lineTo(x, y);
  }
  painter.setPen(QPen(upload ? kUploadColor : kDownloadColor, 1.2));
  painter.drawPath(path);
}
