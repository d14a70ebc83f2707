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
  if (!isControl(cntrl))
    kovAssertionFailed("[cntrl isKindOfClass:[NSControl class]]", __FILE__, __LINE__, __func__);
  MACToolbarItem::setView(cntrl);
}

void KOToolbarControlItem::validate() {
  MACToolbarItem::validate();
  if (view() != nullptr) view()->setEnabled(isEnabled());
}
