#pragma once

#include <QSize>
#include <QString>
#include <QWidgetAction>

class ToolbarItem;

// The window controller behind a toolbar: it receives the clicks and may
// decide which items are enabled.
class ToolbarTarget {
 public:
  virtual ~ToolbarTarget() = default;
  virtual void itemClicked(ToolbarItem* sender) = 0;
  // A target that does not validate leaves every item enabled.
  virtual bool validatesToolbarItems() const { return false; }
  virtual bool validateToolbarItem(ToolbarItem* item) { return true; }
};

// One toolbar item: an identifier, a label, a palette label (the name shown
// in the customise dialog), an image, and optionally a view of its own
// (then the toolbar shows the view in place of a button). A click on the
// button goes to the target's itemClicked with the item as the sender.
class ToolbarItem : public QWidgetAction {
  Q_OBJECT

 public:
  explicit ToolbarItem(const QString& identifier, QObject* parent = nullptr);
  ~ToolbarItem() override;

  const QString& itemIdentifier() const { return identifier_; }
  QString label() const { return text(); }
  void setLabel(const QString& label) { setText(label); }
  const QString& paletteLabel() const { return paletteLabel_; }
  void setPaletteLabel(const QString& label) { paletteLabel_ = label; }

  ToolbarTarget* target() const { return target_; }
  void setTarget(ToolbarTarget* target) { target_ = target; }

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
  ToolbarTarget* target_ = nullptr;
  QSize minSize_;
  QSize maxSize_;
};
