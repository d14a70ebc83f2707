/*
 * Lets only buttons and line edits be the view of a toolbar item, and passes the item's enabled
 * state on to that view at each validation.
 */
#include "KOToolbarControlItem.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "kovAlloc.h"

namespace {

bool isControl(QWidget* view) {
  return qobject_cast<QAbstractButton*>(view) != nullptr ||
         qobject_cast<QLineEdit*>(view) != nullptr;
}

}  // namespace

void KOToolbarControlItem::setView(QWidget* cntrl) {
  kovAssert(isControl(cntrl));
  MACToolbarItem::setView(cntrl);
}

void KOToolbarControlItem::validate() {
  MACToolbarItem::validate();
  if (view() != nullptr) view()->setEnabled(isEnabled());
}
