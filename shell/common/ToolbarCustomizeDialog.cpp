/*
 * Holds the user's choice as the rows of the right-hand list, with the identifier stored in a data
 * role of the row, so the widget itself is the working copy. An edit reads those rows back into a
 * string list, changes that list and hands it to fill, which rebuilds both sides together and so
 * keeps them consistent. Labels, icons and the allowed set come from the toolbar and its delegate
 * on every rebuild. The result is offered through chosenIdentifiers and chosenStyle.
 */
#include "ToolbarCustomizeDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Toolbar.h"
#include "ToolbarItem.h"

namespace {

// The row's text is a palette label meant for people, so the identifier travels in a role of its
// own. Qt leaves the roles from Qt::UserRole upwards to applications.
const int kIdentifierRole = Qt::UserRole + 1;

struct StyleChoice {
  const char* title;
  Qt::ToolButtonStyle style;
};

// The first entry is also the fallback when the toolbar's present style is not in this table.
const StyleChoice kStyleChoices[] = {
    {"Icon & Text", Qt::ToolButtonTextUnderIcon},
    {"Icon Only", Qt::ToolButtonIconOnly},
    {"Text Only", Qt::ToolButtonTextOnly},
};

}  // namespace

// The toolbar is used unchecked here and kept as a plain pointer, so it must not be null and must
// outlive the dialog. The widgets start without a parent; the dialog owns them once their layouts
// hang on the one installed on it.
ToolbarCustomizeDialog::ToolbarCustomizeDialog(Toolbar* toolbar, QWidget* parent)
    : QDialog(parent),
      toolbar_(toolbar),
      available_(new QListWidget),
      chosen_(new QListWidget),
      style_(new QComboBox) {
  setWindowTitle(tr("Customize Toolbar"));
  QPushButton* add = new QPushButton(tr("Add"));
  QPushButton* remove = new QPushButton(tr("Remove"));
  QPushButton* up = new QPushButton(tr("Move Up"));
  QPushButton* down = new QPushButton(tr("Move Down"));
  QPushButton* defaults = new QPushButton(tr("Default Set"));
  connect(add, &QPushButton::clicked, this, [this] {
    if (QListWidgetItem* item = available_->currentItem()) {
      addAvailableItem(item->data(kIdentifierRole).toString());
    }
  });
  // With no current row, currentRow is -1, which removeChosenItem and moveChosenItem reject, so
  // these buttons need no check of their own.
  connect(remove, &QPushButton::clicked, this, [this] { removeChosenItem(chosen_->currentRow()); });
  connect(up, &QPushButton::clicked, this, [this] { moveChosenItem(chosen_->currentRow(), -1); });
  connect(down, &QPushButton::clicked, this, [this] { moveChosenItem(chosen_->currentRow(), 1); });
  connect(defaults, &QPushButton::clicked, this, &ToolbarCustomizeDialog::useDefaultSet);
  connect(available_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // toString gives a separate string. That matters because addAvailableItem rebuilds the lists
    // and thereby deletes the row that was clicked.
    addAvailableItem(item->data(kIdentifierRole).toString());
  });

  for (const StyleChoice& choice : kStyleChoices) {
    style_->addItem(tr(choice.title), static_cast<int>(choice.style));
  }
  // findData answers -1 for a style that is not offered, such as Qt::ToolButtonTextBesideIcon; row
  // 0 is then chosen.
  int current = style_->findData(static_cast<int>(toolbar->toolButtonStyle()));
  style_->setCurrentIndex(current < 0 ? 0 : current);

  QVBoxLayout* buttons = new QVBoxLayout;
  for (QPushButton* b : {add, remove, up, down, defaults}) buttons->addWidget(b);
  buttons->addStretch();
  QGridLayout* lists = new QGridLayout;
  lists->addWidget(new QLabel(tr("Available items")), 0, 0);
  lists->addWidget(new QLabel(tr("Toolbar")), 0, 2);
  lists->addWidget(available_, 1, 0);
  lists->addLayout(buttons, 1, 1);
  lists->addWidget(chosen_, 1, 2);
  QHBoxLayout* show = new QHBoxLayout;
  show->addWidget(new QLabel(tr("Show")));
  show->addWidget(style_);
  show->addStretch();
  QDialogButtonBox* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->addLayout(lists);
  layout->addLayout(show);
  layout->addWidget(box);
  fill(toolbar->itemIdentifiers());
}

// The row has no owner until a list takes it with addItem, so a caller must add it at once. An
// identifier without an item in the delegate gets a row with text alone.
QListWidgetItem* ToolbarCustomizeDialog::entry(const QString& identifier) {
  QListWidgetItem* item = new QListWidgetItem(toolbar_->paletteLabelFor(identifier));
  item->setData(kIdentifierRole, identifier);
  ToolbarItem* toolbarItem = toolbar_->delegate() != nullptr
                                 ? toolbar_->delegate()->itemForIdentifier(identifier)
                                 : nullptr;
  if (toolbarItem != nullptr) item->setIcon(toolbarItem->icon());
  return item;
}

// The available list holds every allowed item not on the toolbar yet; the
// standard spacers can be added any number of times, so they always stay.
void ToolbarCustomizeDialog::fill(const QStringList& chosen) {
  // Clearing deletes the rows and loses the selection, so callers that want a row selected set it
  // after fill returns.
  available_->clear();
  chosen_->clear();
  QStringList allowed = toolbar_->delegate() != nullptr
                            ? toolbar_->delegate()->allowedItemIdentifiers()
                            : QStringList();
  for (const QString& identifier : chosen) {
    // An identifier the delegate no longer allows is dropped here. With no delegate the allowed
    // list is empty and both sides end up empty.
    if (allowed.contains(identifier)) chosen_->addItem(entry(identifier));
  }
  for (const QString& identifier : allowed) {
    // With A, B and a separator allowed, and A and the separator chosen, the left side shows B and
    // the separator.
    if (Toolbar::isRepeatableItem(identifier) || !chosen.contains(identifier)) {
      available_->addItem(entry(identifier));
    }
  }
}

QStringList ToolbarCustomizeDialog::chosenIdentifiers() const {
  QStringList identifiers;
  for (int i = 0; i < chosen_->count(); i++) {
    identifiers.append(chosen_->item(i)->data(kIdentifierRole).toString());
  }
  return identifiers;
}

Qt::ToolButtonStyle ToolbarCustomizeDialog::chosenStyle() const {
  return static_cast<Qt::ToolButtonStyle>(style_->currentData().toInt());
}

void ToolbarCustomizeDialog::addAvailableItem(const QString& identifier) {
  QStringList identifiers = chosenIdentifiers();
  if (!Toolbar::isRepeatableItem(identifier) && identifiers.contains(identifier)) return;
  identifiers.append(identifier);
  fill(identifiers);
  // The new item is the last row, so it becomes the current one and can be moved up directly.
  chosen_->setCurrentRow(chosen_->count() - 1);
}

void ToolbarCustomizeDialog::removeChosenItem(int row) {
  QStringList identifiers = chosenIdentifiers();
  if (row < 0 || row >= identifiers.size()) return;
  identifiers.removeAt(row);
  fill(identifiers);
}

void ToolbarCustomizeDialog::moveChosenItem(int row, int delta) {
  QStringList identifiers = chosenIdentifiers();
  int to = row + delta;
  // With three rows, moving row 0 by -1 gives -1 and moving row 2 by 1 gives 3; both are ignored,
  // so the ends of the list do not wrap round.
  if (row < 0 || row >= identifiers.size() || to < 0 || to >= identifiers.size()) return;
  identifiers.move(row, to);
  fill(identifiers);
  // The selection follows the item, so pressing the button again moves the same item further.
  chosen_->setCurrentRow(to);
}

void ToolbarCustomizeDialog::useDefaultSet() {
  if (toolbar_->delegate() != nullptr) fill(toolbar_->delegate()->defaultItemIdentifiers());
}
