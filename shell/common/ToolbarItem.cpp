/*
 * Ties a toolbar action to a target and, optionally, to a widget shown in place of its button.
 * Triggering the action calls the target, and validate asks the same target for the enabled state.
 * Sizes are stored in the item and applied again whenever the view or a size changes, so they can
 * be set before or after the view.
 */
#include "ToolbarItem.h"

#include <QList>
#include <QPointer>
#include <QWidget>

ToolbarItem::ToolbarItem(const QString& identifier, QObject* parent)
    : QWidgetAction(parent), identifier_(identifier), paletteLabel_(identifier) {
  setText(identifier);
  setObjectName(identifier);
  // The target is read at the time of the click, so it may be set or changed after construction.
  connect(this, &QAction::triggered, this, [this] {
    if (target_ != nullptr) target_->itemClicked(this);
  });
}

ToolbarItem::~ToolbarItem() = default;

void ToolbarItem::setView(QWidget* view) {
  // A toolbar asks for the view only when the item is added, so the item
  // leaves every toolbar it is on and comes back in the same place.
  struct Place {
    QPointer<QWidget> bar;
    QAction* before;
  };
  QList<Place> places;
  for (QObject* object : associatedObjects()) {
    QWidget* bar = qobject_cast<QWidget*>(object);
    if (bar == nullptr) continue;
    QList<QAction*> actions = bar->actions();
    int at = static_cast<int>(actions.indexOf(this));
    // With actions A, this, B the place remembered is B; if this item is last it is null, and
    // insertAction with null appends.
    places.append({bar, at + 1 < actions.size() ? actions.at(at + 1) : nullptr});
  }
  // The item leaves every bar before the view is replaced, so no bar still holds the old widget
  // when setDefaultWidget deletes it.
  for (const Place& place : places) place.bar->removeAction(this);
  setDefaultWidget(view);  // deletes the old view
  applySizes();
  for (const Place& place : places) {
    if (!place.bar.isNull()) place.bar->insertAction(place.before, this);
  }
}

void ToolbarItem::setMinSize(const QSize& size) {
  minSize_ = size;
  applySizes();
}

void ToolbarItem::setMaxSize(const QSize& size) {
  maxSize_ = size;
  applySizes();
}

void ToolbarItem::applySizes() {
  QWidget* v = defaultWidget();
  if (v == nullptr) return;
  // A default QSize is -1 by -1 and not valid, so a limit that was not set leaves the view's own
  // alone.
  if (minSize_.isValid()) v->setMinimumSize(minSize_);
  if (maxSize_.isValid()) v->setMaximumSize(maxSize_);
}

void ToolbarItem::validate() {
  bool enabled = true;
  if (target_ != nullptr && target_->validatesToolbarItems())
    enabled = target_->validateToolbarItem(this);
  setEnabled(enabled);
}
