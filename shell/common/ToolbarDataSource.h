#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "Toolbar.h"
#include "ToolbarItem.h"

class kovHashTable;

// The delegate of one window's toolbar. It makes the window's items from a
// button set (a kovHashTable from item identifier to label text, in the
// default order), passes clicks to the window controller (its target) and
// asks it which items are enabled.
class ToolbarDataSource : public QObject, public ToolbarTarget, public ToolbarDelegate {
  Q_OBJECT

 public:
  // The special items that are not global toolbar items.
  static constexpr char kViewSwitch[] = "viewSwitch";
  static constexpr char kTransferControlView[] = "transferControlView";
  static constexpr char kPrivateMessage[] = "privateMessage";
  static constexpr char kActiveSearch[] = "activeSearch";

  // Installs the table made at start-up (makeGlobalToolbarItems); the
  // items are the data sources' from then on until cleanupGlobals.
  static void setGlobalToolbarItems(kovHashTable* items);
  static void cleanupGlobals();

  // Builds the items, becomes the toolbar's delegate and restores the
  // toolbar's saved configuration. The button set stays the caller's.
  ToolbarDataSource(kovHashTable* buttonSet, Toolbar* toolbar);
  ~ToolbarDataSource() override;

  void setTarget(ToolbarTarget* target) { target_ = target; }
  ToolbarTarget* target() const { return target_; }
  // The item made for an identifier, or null.
  ToolbarItem* getButton(const char* identifier);
  Toolbar* toolbar() const { return toolbar_; }

  QStringList defaultItemIdentifiers() override;
  QStringList allowedItemIdentifiers() override;
  ToolbarItem* itemForIdentifier(const QString& identifier) override;
  void toolbarWillRemoveItem(ToolbarItem* item) override;

  void itemClicked(ToolbarItem* sender) override;
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(ToolbarItem* item) override;

 private:
  ToolbarItem* makeItem(const char* identifier, const QString& label);
  ToolbarItem* copyOfGlobalItem(ToolbarItem* global, const QString& label);

  kovHashTable* buttons;
  ToolbarTarget* target_ = nullptr;
  QPointer<Toolbar> toolbar_;
  QStringList order_;
};
