#pragma once

#include <QDialog>
#include <QStringList>

class Toolbar;
class QComboBox;
class QListWidget;
class QListWidgetItem;

// Lets the user choose a toolbar's items: add allowed items, remove items,
// move them up and down, go back to the default set, and choose how items
// are shown. Nothing changes on the toolbar until the dialog is accepted.
class ToolbarCustomizeDialog : public QDialog {
  Q_OBJECT

 public:
  ToolbarCustomizeDialog(Toolbar* toolbar, QWidget* parent);

  QStringList chosenIdentifiers() const;
  Qt::ToolButtonStyle chosenStyle() const;

  // The buttons' actions, also for driving the dialog from code.
  void addAvailableItem(const QString& identifier);
  void removeChosenItem(int row);
  void moveChosenItem(int row, int delta);
  void useDefaultSet();

 private:
  void fill(const QStringList& chosen);
  QListWidgetItem* entry(const QString& identifier);

  Toolbar* toolbar_;
  QListWidget* available_;
  QListWidget* chosen_;
  QComboBox* style_;
};
