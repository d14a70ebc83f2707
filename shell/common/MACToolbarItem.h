#pragma once

#include <QSize>
#include <QString>
#include <QWidgetAction>

class MACToolbarItem;

// The window controller behind a toolbar: it receives the clicks and may
// decide which items are enabled.
class MACToolbarTarget {
 public:
  virtual ~MACToolbarTarget() = default;
  virtual void itemClicked(MACToolbarItem* sender) = 0;
  // A target that does not validate leaves every item enabled.
  virtual bool validatesToolbarItems() const { return false; }
  virtual bool validateToolbarItem(MACToolbarItem* item) { return true; }
};

// One toolbar item: an identifier, a label, a palette label (the name shown
// in the customise dialog), an image, and optionally a view of its own
// (then the toolbar shows the view in place of a button). A click on the
// button goes to the target's itemClicked with the item as the sender.
class MACToolbarItem : public QWidgetAction {
  Q_OBJECT

 public:
  explicit MACToolbarItem(const QString& identifier, QObject* parent = nullptr);
  ~MACToolbarItem() override;

  const QString& itemIdentifier() const { return identifier_; }
  QString label() const { return text(); }
  void setLabel(const QString& label) { setText(label); }
  const QString& paletteLabel() const { return paletteLabel_; }
  void setPaletteLabel(const QString& label) { paletteLabel_ = label; }

  MACToolbarTarget* target() const { return target_; }
  void setTarget(MACToolbarTarget* target) { target_ = target; }

  // Installs (or replaces) the view, also while the item is on a toolbar.
  virtual void setView(QWidget* view);
  QWidget* view() const { return defaultWidget(); }
  // Applied to the view as its minimum and maximum size.
  void setMinSize(const QSize& size);
  void setMaxSize(const QSize& size);
  QSize minSize() const { return minSize_; }
  QSize maxSize() const { return maxSize_; }

  // Asks the target, when it validates, whether the item is enabled.
  virtual void validate();

 private:
  void applySizes();

  QString identifier_;
  QString paletteLabel_;
  MACToolbarTarget* target_ = nullptr;
  QSize minSize_;
  QSize maxSize_;
};
