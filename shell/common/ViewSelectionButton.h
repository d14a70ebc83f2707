#pragma once

#include <QLabel>
#include <QPixmap>
#include <QVariant>

// Told when the user picks a segment of a ViewSelectionButton.
class ViewSelectionButtonDelegate {
 public:
  virtual ~ViewSelectionButtonDelegate() = default;
  virtual void viewButtonWasClicked(int segment, const QVariant& identifier) = 0;
};

// A 72 x 22 image button of three 24-point segments (0 to 2 from the left)
// that switches a window between views. Each segment has three images: "s"
// selected in the active window, "d" being pressed, "b" selected in an
// inactive window.
class ViewSelectionButton : public QLabel {
  Q_OBJECT

 public:
  explicit ViewSelectionButton(QWidget* parent = nullptr);
  ~ViewSelectionButton() override;

  void setDelegate(ViewSelectionButtonDelegate* delegate) { delegate_ = delegate; }
  void setButtons(int b, const QVariant& identifier);
  // Selects segment b as a click would, and tells the delegate even when b
  // was selected already.
  void proformClick(int b);
  int downButton() const { return state; }
  // The image on show, "s1" to "b3", for the window's tests and tooltips.
  const QString& shownImage() const { return shown_; }

  static constexpr int kSegmentWidth = 24;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void showImage(char kind, int segment);

  QPixmap images[9];
  QVariant identifiers[3];
  ViewSelectionButtonDelegate* delegate_ = nullptr;
  int state = 0;
  int downFrame = -1;
  QString shown_;
};
