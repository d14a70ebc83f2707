#pragma once

#include <QMenu>
#include <QString>

class QAction;
class kovLinkedList;

class LinkedListSubMenu;

// Supplies the items of a LinkedListSubMenu and hears which one was chosen.
class LinkedListSubMenuSource {
 public:
  virtual ~LinkedListSubMenuSource() = default;
  // A new list of new kovDatum rows, column 0 the item's title and column 1
  // the value it carries; the menu destroys both.
  virtual kovLinkedList* getMenuList(LinkedListSubMenu* menu) = 0;
  // The chosen item; its data() is the value it carries.
  virtual void menuItemClicked(QAction* item) = 0;
};

// A submenu rebuilt from its source every time it is about to open. Put it
// in a menu with menuAction(), which carries the same title.
class LinkedListSubMenu : public QMenu {
  Q_OBJECT

 public:
  explicit LinkedListSubMenu(const QString& title, QWidget* parent = nullptr);

  void setDataSource(LinkedListSubMenuSource* source) { source_ = source; }
  // Rebuilds the items (or, without a source, leaves them) and returns the
  // submenu itself.
  QMenu* submenu();
  void subItemClicked(QAction* item);

 private:
  LinkedListSubMenuSource* source_ = nullptr;
};
