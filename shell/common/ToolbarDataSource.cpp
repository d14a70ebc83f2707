/*
 * Makes one window's toolbar items from a button set and stands between the toolbar and the window
 * controller. The constructor fills a table of items and a list of their order, and only then
 * becomes the toolbar's delegate and restores the saved layout. Later the toolbar looks items up
 * by identifier, while clicks and validation pass through this object to whatever target is set at
 * that moment. Plain buttons are copied from a table shared by all data sources; four special
 * identifiers are built by hand.
 */
#include "ToolbarDataSource.h"

#include <cstdio>
#include <cstring>

#include <QLineEdit>
#include <QToolButton>

#include "ShellGlobals.h"
#include "ToolbarControlItem.h"
#include "ViewSelectionButton.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovValues.h"
#include "vxLog.h"

namespace {

const int kButtonBuckets = 64;
// Owned by this code from setGlobalToolbarItems until cleanupGlobals. Data sources copy from these
// items and do not put them on a toolbar.
kovHashTable* globalItems = nullptr;

// The table holds untyped pointers, so the items are deleted one by one before it. The pointer is
// passed by reference and comes back null, which makes a second cleanupGlobals do nothing.
void deleteItems(kovHashTable*& table) {
  for (void* value : kovValues(table)) delete static_cast<ToolbarItem*>(value);
  delete table;
  table = nullptr;
}

}  // namespace

void ToolbarDataSource::setGlobalToolbarItems(kovHashTable* items) {
  kovAssert(globalItems == nullptr && items != nullptr);
  globalItems = items;
}

void ToolbarDataSource::cleanupGlobals() {
  if (globalItems != nullptr) deleteItems(globalItems);
}

ToolbarDataSource::ToolbarDataSource(kovHashTable* buttonSet, Toolbar* toolbar)
    : buttons(new kovHashTable(kButtonBuckets)), toolbar_(toolbar) {
  kovAssert(buttonSet != NULL && toolbar != NULL);
  kovHashTable::Enumerator e(buttonSet);
  while (e.hasNext()) {
    const char* label = static_cast<const char*>(e.next());
    const char* identifier = e.currentKey();
    // makeItem reads toolbar_, which the initializer list has already set.
    ToolbarItem* item = makeItem(identifier, stringWithWinLatinString(label));
    // An identifier that makeItem does not know is left out of both the table and order_, so it
    // appears in neither the default nor the allowed set.
    if (item == nullptr) continue;
    buttons->put(identifier, item);
    order_.append(stringWithWinLatinString(identifier));
  }
  // From here on the toolbar may ask for items, so the table and order_ have to be complete first.
  toolbar->setDelegate(this);
  restoreToolbar(toolbar);
}

ToolbarDataSource::~ToolbarDataSource() {
  // The toolbar may outlive us; it must not keep our items or ask us again.
  if (!toolbar_.isNull()) {
    // The link back is cut before the actions go, so the toolbar no longer has this object as its
    // delegate while it is being taken apart.
    toolbar_->setDelegate(nullptr);
    for (void* value : kovValues(buttons)) toolbar_->removeAction(static_cast<ToolbarItem*>(value));
  }
  deleteItems(buttons);
}

// Each window needs an item of its own, because target, label and enabled state differ between
// windows. The label comes from the button set, not from the global item.
ToolbarItem* ToolbarDataSource::copyOfGlobalItem(ToolbarItem* global, const QString& label) {
  ToolbarItem* item = new ToolbarItem(global->itemIdentifier());
  item->setIcon(global->icon());
  item->setLabel(label);
  item->setPaletteLabel(label);
  item->setTarget(this);
  return item;
}

// The shared table is searched first, so a global item with the same identifier would win over a
// special one. The view switch, filter and search items get no target here, and validate leaves an
// item without a target enabled.
ToolbarItem* ToolbarDataSource::makeItem(const char* identifier, const QString& label) {
  if (globalItems != nullptr && globalItems->contains(identifier)) {
    return copyOfGlobalItem(static_cast<ToolbarItem*>(globalItems->get(identifier)), label);
  }
  if (strcmp(identifier, kViewSwitch) == 0) {
    ToolbarItem* item = new ToolbarItem(identifier);
    item->setLabel(tr("View"));
    item->setPaletteLabel(tr("View"));
    item->setView(new ViewSelectionButton);
    // The button fixes itself at 72 by 22 when it is built; the equal minimum and maximum set here
    // make it 72 by 24 instead.
    item->setMinSize(QSize(72, 24));
    item->setMaxSize(QSize(72, 24));
    return item;
  }
  if (strcmp(identifier, kTransferControlView) == 0) {
    ToolbarItem* item = new ToolbarItem(identifier);
    item->setLabel("");
    item->setPaletteLabel(tr("Filter"));
    // There is no view yet. The item remembers both sizes and applies them when setView installs
    // one.
    item->setMinSize(QSize(306, 32));
    item->setMaxSize(QSize(306, 32));
    return item;
  }
  if (strcmp(identifier, kPrivateMessage) == 0) {
    ToolbarControlItem* item = new ToolbarControlItem(identifier);
    QToolButton* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(namedImage("privateMessageSW"));
    button->setToolTip(tr("Message"));
    // A toolbar shows no label beside a view, so the button carries the
    // item's label and is drawn like the toolbar's own buttons.
    button->setToolButtonStyle(toolbar_->toolButtonStyle());
    button->setIconSize(toolbar_->iconSize());
    connect(toolbar_.data(), &QToolBar::toolButtonStyleChanged, button,
            &QToolButton::setToolButtonStyle);
    connect(toolbar_.data(), &QToolBar::iconSizeChanged, button, &QToolButton::setIconSize);
    // This connection must stand before setLabel below: setting the label emits changed, and that
    // is what first puts the text on the button.
    connect(item, &QAction::changed, button, [button, item] { button->setText(item->text()); });
    // A click on the button counts as a click on its item.
    connect(button, &QToolButton::clicked, item, [this, item] { itemClicked(item); });
    item->setView(button);
    item->setIcon(button->icon());  // for the customise dialog
    item->setTarget(this);
    item->setLabel(tr("Message"));
    item->setPaletteLabel(tr("Message"));
    item->setMinSize(QSize(48, 32));
    return item;
  }
  if (strcmp(identifier, kActiveSearch) == 0) {
    ToolbarControlItem* item = new ToolbarControlItem(identifier);
    QLineEdit* field = new QLineEdit;
    field->setClearButtonEnabled(true);
    field->setFixedSize(128, 20);
    item->setView(field);
    // The desktop theme's icon is preferred; the program's own image is the fallback when the
    // theme has none.
    item->setIcon(QIcon::fromTheme("edit-find", namedImage("browse")));
    item->setLabel(label);
    item->setPaletteLabel(label);
    item->setMinSize(QSize(128, 20));
    item->setMaxSize(QSize(128, 20));
    return item;
  }
  return nullptr;
}

ToolbarItem* ToolbarDataSource::getButton(const char* identifier) {
  if (identifier == nullptr || !buttons->contains(identifier)) return nullptr;
  return static_cast<ToolbarItem*>(buttons->get(identifier));
}

QStringList ToolbarDataSource::defaultItemIdentifiers() { return order_; }

QStringList ToolbarDataSource::allowedItemIdentifiers() {
  // The standard items follow the window's own, so they can be added by hand but are not part of
  // the default set.
  return order_ + QStringList{Toolbar::kSeparatorItem, Toolbar::kSpaceItem,
                              Toolbar::kFlexibleSpaceItem, Toolbar::kCustomizeItem};
}

ToolbarItem* ToolbarDataSource::itemForIdentifier(const QString& identifier) {
  WinLatinBytes key = lossyWinLatinString(identifier);
  ToolbarItem* item = getButton(key);
  // The transfers window's filter view keeps its size whatever it holds.
  if (item != nullptr && identifier == kTransferControlView) {
    item->setMinSize(QSize(306, 32));
    item->setMaxSize(QSize(306, 32));
  }
  return item;
}

void ToolbarDataSource::toolbarWillRemoveItem(ToolbarItem* item) {
  vxLog(vxLogLevel::debug, "removing item");
}

// Items point at this object rather than at the window controller, so setTarget can change the
// receiver without touching the items. With no target the click is dropped.
void ToolbarDataSource::itemClicked(ToolbarItem* sender) {
  if (target_ != nullptr) target_->itemClicked(sender);
}

bool ToolbarDataSource::validateToolbarItem(ToolbarItem* item) {
  if (target_ != nullptr && target_->validatesToolbarItems())
    return target_->validateToolbarItem(item);
  // With no target, or one that does not validate, the item stays enabled.
  return true;
}
