/*
 * Draws a three-part switch from nine pixmaps and turns mouse presses into a choice of view. A
 * press remembers its segment and shows the pressed image; the release selects only if it falls in
 * the same segment, then tells the delegate. The state holds the selection throughout, so a
 * cancelled press or a change of window activation can redraw from it.
 */
#include "ViewSelectionButton.h"

#include <cmath>
#include <cstdio>

#include <QEvent>
#include <QMouseEvent>

#include "kovAlloc.h"
#include "vxLog.h"

namespace {

// The order fixes the layout of images: kind index times 3 plus segment. Kind 'd' with segment 2
// is 1 * 3 + 2, which is 5.
const char kKinds[] = {'s', 'd', 'b'};

int kindIndex(char kind) {
  for (int i = 0; i < 3; i++) {
    if (kKinds[i] == kind) return i;
  }
  // An unknown kind is shown as 's'.
  return 0;
}

// Positions left of the button fall outside every segment, rather than
// counting as segment 0.
int segmentAt(double x) {
  // At x = -1 the quotient is about -0.04, which floor makes -1 where a plain cast would give 0.
  // At x = 47 the result is 1, and at x = 72 it is 3, past the last segment.
  return static_cast<int>(std::floor(x / ViewSelectionButton::kSegmentWidth));
}

}  // namespace

ViewSelectionButton::ViewSelectionButton(QWidget* parent) : QLabel(parent) {
  setFixedSize(72, 22);
  for (int k = 0; k < 3; k++) {
    for (int s = 0; s < 3; s++) {
      images[k * 3 + s] = QPixmap(QString(":/images/view/%1%2.png").arg(kKinds[k]).arg(s + 1));
    }
  }
  showImage('s', state);
}

ViewSelectionButton::~ViewSelectionButton() {
  vxLog(vxLogLevel::debug, "dealloc - ViewSellectionButton");
}

void ViewSelectionButton::setButtons(int b, const QVariant& identifier) {
  kovAssert(b >= 0 && b <= 2 && "Buttons Have an int range of 0-2");
  identifiers[b] = identifier;
}

void ViewSelectionButton::proformClick(int b) {
  kovAssert(b >= 0 && b <= 2 && "Buttons Have an int range of 0-2");
  // The state changes before the delegate is called, so a delegate that asks downButton gets the
  // new segment.
  state = b;
  showImage('s', state);
  if (delegate_ != nullptr) delegate_->viewButtonWasClicked(state, identifiers[state]);
}

void ViewSelectionButton::showImage(char kind, int segment) {
  kovAssert(segment >= 0 && segment <= 2 && "Buttons Have an int range of 0-2");
  shown_ = QString("%1%2").arg(kind).arg(segment + 1);
  setPixmap(images[kindIndex(kind) * 3 + segment]);
}

void ViewSelectionButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A press lands inside the button; its right edge still belongs to the
  // last segment.
  downFrame = qBound(0, segmentAt(event->position().x()), 2);
  showImage('d', downFrame);
}

void ViewSelectionButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  kovAssert(downFrame != -1);
  int segment = segmentAt(event->position().x());
  bool sameSegment = segment == downFrame;
  // Cleared before the delegate runs, so the press is over whatever the delegate does.
  downFrame = -1;
  if (!sameSegment) {
    showImage('s', state);
    return;
  }
  showImage('s', segment);
  // Unlike proformClick, a mouse click on the segment already selected tells the delegate nothing.
  if (segment == state) return;
  state = segment;
  if (delegate_ != nullptr) delegate_->viewButtonWasClicked(state, identifiers[state]);
}

// Inside a window the button hears of the window's activation through
// WindowActivate and WindowDeactivate; only a window of its own gets
// ActivationChange.
bool ViewSelectionButton::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
      showImage('s', state);
      break;
    case QEvent::WindowDeactivate:
      showImage('b', state);
      break;
    case QEvent::ActivationChange:
      showImage(isActiveWindow() ? 's' : 'b', state);
      break;
    default:
      break;
  }
  // The base class gets every event, including those handled above; the mouse handlers are reached
  // through it.
  return QLabel::event(event);
}
