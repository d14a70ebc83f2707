/*
 * Puts a button or line edit on a toolbar and enables or disables it along with its item.
 */
#include "ToolbarControlItem.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "kovAlloc.h"

namespace {

bool isControl(QWidget* view) {
  return qobject_cast<QAbstractButton*>(view) != nullptr ||
         qobject_cast<QLineEdit*>(view) != nullptr;
}

}  // namespace

void ToolbarControlItem::setView(QWidget* cntrl) {
  if (!isControl(cntrl))
    kovAssertionFailed("[cntrl isKindOfClass:[NSControl class]]", __FILE__, __LINE__, __func__);
  ToolbarItem::setView(cntrl);
}

void ToolbarControlItem::validate() {
  // Comes first, because the control then copies the enabled state this may change.
  ToolbarItem::validate();
  if (view() != nullptr) view()->setEnabled(isEnabled());
}
