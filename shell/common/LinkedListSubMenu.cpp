#include "LinkedListSubMenu.h"

#include <cstdio>

#include <QAction>

#include "WinLatinStrings.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovValues.h"
#include "vxLog.h"

namespace {

const char* columnOrEmpty(kovDatum* row, int column) {
  return column < row->argc() ? row->column(column) : "";
}

}  // namespace

LinkedListSubMenu::LinkedListSubMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
  connect(this, &QMenu::aboutToShow, this, &LinkedListSubMenu::submenu);
}

QMenu* LinkedListSubMenu::submenu() {
  if (source_ == nullptr) {
    vxLog(vxLogLevel::warning, "linkedListSource not set");
    return this;
  }
  kovLinkedList* rows = source_->getMenuList(this);
  clear();
  for (void* value : kovValues(rows)) {
    kovDatum* row = static_cast<kovDatum*>(value);
    QAction* item = addAction(stringWithWinLatinString(columnOrEmpty(row, 0)));
    item->setData(stringWithWinLatinString(columnOrEmpty(row, 1)));
    connect(item, &QAction::triggered, this, [this, item] { subItemClicked(item); });
    delete row;
  }
  delete rows;
  return this;
}

void LinkedListSubMenu::subItemClicked(QAction* item) {
  if (source_ != nullptr) source_->menuItemClicked(item);
}
