#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "MACToolbar.h"
#include "MACToolbarItem.h"

class kovHashTable;

// The delegate of one window's toolbar. It makes the window's items from a
// button set (a kovHashTable from item identifier to label text, in the
// default order), passes clicks to the window controller (its target) and
// asks it which items are enabled.
class MACToolbarDataSource : public QObject, public MACToolbarTarget, public MACToolbarDelegate {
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
  MACToolbarDataSource(kovHashTable* buttonSet, MACToolbar* toolbar);
  ~MACToolbarDataSource() override;

  void setTarget(MACToolbarTarget* target) { target_ = target; }
  MACToolbarTarget* target() const { return target_; }
  // The item made for an identifier, or null.
  MACToolbarItem* getButton(const char* identifier);
  MACToolbar* toolbar() const { return toolbar_; }

  QStringList defaultItemIdentifiers() override;
  QStringList allowedItemIdentifiers() override;
  MACToolbarItem* itemForIdentifier(const QString& identifier) override;
  void toolbarWillRemoveItem(MACToolbarItem* item) override;

  void itemClicked(MACToolbarItem* sender) override;
  bool validatesToolbarItems() const override { return true; }
  bool validateToolbarItem(MACToolbarItem* item) override;

 private:
  MACToolbarItem* makeItem(const char* identifier, const QString& label);
  MACToolbarItem* copyOfGlobalItem(MACToolbarItem* global, const QString& label);

  kovHashTable* buttons;
  MACToolbarTarget* target_ = nullptr;
  QPointer<MACToolbar> toolbar_;
  QStringList order_;
};
