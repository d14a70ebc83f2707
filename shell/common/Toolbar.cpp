/*
 * Keeps a list of entries in step with the actions the toolbar shows, and rebuilds both from
 * identifiers. Default items, the customise dialog and a restored configuration all go through
 * setItemIdentifiers, which lets in only what the delegate allows, so a delegate must be set
 * before any item can appear. Standard items are made and deleted here; the others are the
 * delegate's and are only added and taken off. A timer has the delegate's items validated while
 * the toolbar is visible.
 */
#include "Toolbar.h"

#include <QSizePolicy>
#include <QTimer>
#include <QWidget>

#include "ToolbarCustomizeDialog.h"
#include "ToolbarItem.h"

namespace {

const int kValidationIntervalMs = 250;

struct StyleName {
  Qt::ToolButtonStyle style;
  const char* name;
};

// These names go into saved configurations, so a renamed one is no longer recognised. The first
// row also serves styles not listed here.
const StyleName kStyles[] = {
    {Qt::ToolButtonTextUnderIcon, "iconAndLabel"},
    {Qt::ToolButtonIconOnly, "iconOnly"},
    {Qt::ToolButtonTextOnly, "labelOnly"},
};

QString styleName(Qt::ToolButtonStyle style) {
  for (const StyleName& s : kStyles) {
    if (s.style == style) return s.name;
  }
  return kStyles[0].name;
}

// Leaves the style untouched for an unknown name; applyConfigurationText counts on that to keep
// the current one.
bool styleNamed(const QString& name, Qt::ToolButtonStyle* style) {
  for (const StyleName& s : kStyles) {
    if (name == s.name) {
      *style = s.style;
      return true;
    }
  }
  return false;
}

QWidget* spacer(bool flexible) {
  QWidget* space = new QWidget;
  if (flexible)
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  else
    space->setFixedSize(16, 16);
  return space;
}

}  // namespace

Toolbar::Toolbar(const QString& identifier, QWidget* parent)
    : QToolBar(parent), identifier_(identifier), validation_(new QTimer(this)) {
  setObjectName(identifier);
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setMovable(false);
  validation_->setInterval(kValidationIntervalMs);
  connect(validation_, &QTimer::timeout, this, [this] {
    if (isVisible()) validateVisibleItems();
  });
  validation_->start();
}

// Nothing is reported here, because the delegate may already be gone.
Toolbar::~Toolbar() { clearItems({}, false); }

void Toolbar::setDelegate(ToolbarDelegate* delegate) {
  // The items belong to the old delegate, which may be going away.
  if (delegate_ != nullptr && delegate != delegate_) clearItems({}, false);
  delegate_ = delegate;
  if (delegate_ != nullptr) setItemIdentifiers(delegate_->defaultItemIdentifiers());
}

QStringList Toolbar::itemIdentifiers() const {
  QStringList identifiers;
  for (const Entry& entry : entries_) identifiers.append(entry.identifier);
  return identifiers;
}

bool Toolbar::isStandardItem(const QString& identifier) {
  return identifier == kSeparatorItem || identifier == kSpaceItem ||
         identifier == kFlexibleSpaceItem || identifier == kCustomizeItem;
}

bool Toolbar::isRepeatableItem(const QString& identifier) {
  return identifier == kSeparatorItem || identifier == kSpaceItem ||
         identifier == kFlexibleSpaceItem;
}

QString Toolbar::paletteLabelFor(const QString& identifier) {
  if (identifier == kSeparatorItem) return tr("Separator");
  if (identifier == kSpaceItem) return tr("Space");
  if (identifier == kFlexibleSpaceItem) return tr("Flexible Space");
  if (identifier == kCustomizeItem) return tr("Customize");
  ToolbarItem* item = delegate_ != nullptr ? delegate_->itemForIdentifier(identifier) : nullptr;
  return item != nullptr ? item->paletteLabel() : identifier;
}

// With A, B and the separator allowed, the list A, separator, A, separator, C comes out as A,
// separator, separator.
void Toolbar::setItemIdentifiers(const QStringList& identifiers) {
  QStringList allowed = delegate_ != nullptr ? delegate_->allowedItemIdentifiers() : QStringList();
  QStringList chosen;
  for (const QString& identifier : identifiers) {
    if (!allowed.contains(identifier)) continue;
    if (!isRepeatableItem(identifier) && chosen.contains(identifier)) continue;
    chosen.append(identifier);
  }
  // The whole toolbar is emptied, but the delegate hears only of real losses: going from A B to B
  // C reports A, although B is also taken off and put back.
  clearItems(chosen, true);
  for (const QString& identifier : chosen) {
    if (isStandardItem(identifier)) {
      QAction* action = makeStandardItem(identifier);
      addAction(action);
      entries_.append({identifier, action, true});
      continue;
    }
    // The delegate is not null here, since without one nothing is allowed and the loop is empty.
    ToolbarItem* item = delegate_->itemForIdentifier(identifier);
    if (item == nullptr) continue;
    addAction(item);
    entries_.append({identifier, item, false});
  }
}

QAction* Toolbar::makeStandardItem(const QString& identifier) {
  if (identifier == kSeparatorItem) {
    QAction* separator = new QAction(this);
    separator->setSeparator(true);
    return separator;
  }
  if (identifier == kCustomizeItem) {
    QAction* customize = new QAction(tr("Customize"), this);
    connect(customize, &QAction::triggered, this, &Toolbar::runCustomizationPalette);
    return customize;
  }
  QWidgetAction* space = new QWidgetAction(this);
  space->setDefaultWidget(spacer(identifier == kFlexibleSpaceItem));
  return space;
}

// Takes every item off the toolbar; when asked to, the delegate hears of
// each of its items that is not about to come back.
void Toolbar::clearItems(const QStringList& keeping, bool notify) {
  // The list is emptied before the delegate is called, so a call back into the toolbar finds no
  // entry that is half removed.
  QList<Entry> old = entries_;
  entries_.clear();
  for (const Entry& entry : old) {
    removeAction(entry.action);
    if (entry.ownedHere) {
      delete entry.action;
    } else if (notify && delegate_ != nullptr && !keeping.contains(entry.identifier)) {
      delegate_->toolbarWillRemoveItem(static_cast<ToolbarItem*>(entry.action));
    }
  }
}

QString Toolbar::configurationText() const {
  QString text;
  // Shown means shown once its window is: the window may be closed now.
  bool shown = parentWidget() != nullptr ? isVisibleTo(parentWidget()) : !isHidden();
  text += QString("shown: %1\n").arg(shown ? 1 : 0);
  text += "display: " + styleName(toolButtonStyle()) + "\n";
  for (const Entry& entry : entries_) text += "item: " + entry.identifier + "\n";
  return text;
}

bool Toolbar::applyConfigurationText(const QString& text) {
  bool known = false;
  bool haveItems = false;
  bool shown = true;
  QStringList identifiers;
  Qt::ToolButtonStyle style = toolButtonStyle();
  for (const QString& line : text.split('\n')) {
    // Splits at the first colon and space, so a value may hold more of them. For \"item: play\"
    // the colon is at 4 and the value starts at 6.
    int colon = static_cast<int>(line.indexOf(": "));
    if (colon < 0) continue;
    QString key = line.left(colon);
    QString value = line.mid(colon + 2);
    if (key == "item") {
      identifiers.append(value);
      haveItems = known = true;
    } else if (key == "shown") {
      shown = value != "0";
      known = true;
    } else if (key == "display") {
      // styleNamed stands first so that it runs even when an earlier line has already set known.
      known = styleNamed(value, &style) || known;
    }
  }
  if (!known) return false;
  setToolButtonStyle(style);
  if (haveItems) setItemIdentifiers(identifiers);
  // A toolbar without a window would become one of its own if shown.
  if (parentWidget() != nullptr) setVisible(shown);
  return true;
}

void Toolbar::runCustomizationPalette() {
  if (!allowsCustomization_ || delegate_ == nullptr) return;
  ToolbarCustomizeDialog* dialog = new ToolbarCustomizeDialog(this, window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open returns at once, so the choices are read when the dialog is accepted; cancelling changes
  // nothing. With the toolbar as context, the connection ends if the toolbar is destroyed first.
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    setToolButtonStyle(dialog->chosenStyle());
    setItemIdentifiers(dialog->chosenIdentifiers());
  });
  dialog->setWindowModality(Qt::WindowModal);
  dialog->open();
}

void Toolbar::toggleShown() { setVisible(!isVisible()); }

void Toolbar::validateVisibleItems() {
  for (const Entry& entry : entries_) {
    // Standard entries are plain actions, not ToolbarItems, so the cast holds only for the others.
    if (!entry.ownedHere) static_cast<ToolbarItem*>(entry.action)->validate();
  }
}
