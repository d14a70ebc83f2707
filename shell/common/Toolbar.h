#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QToolBar>

class ToolbarItem;
class QTimer;

// What a toolbar asks of its delegate (the window's ToolbarDataSource).
class ToolbarDelegate {
 public:
  virtual ~ToolbarDelegate() = default;
  virtual QStringList defaultItemIdentifiers() = 0;
  // The defaults and the toolbar's standard items, in the order offered.
  virtual QStringList allowedItemIdentifiers() = 0;
  // Null for an identifier the delegate does not know.
  virtual ToolbarItem* itemForIdentifier(const QString& identifier) = 0;
  virtual void toolbarWillRemoveItem(ToolbarItem* item) {}
};

// A toolbar with an identifier, items chosen by identifier from its
// delegate, and customisation by the user (add, remove, reorder the allowed
// items, choose how they are shown). Its configuration is one text that
// restores the same toolbar.
class Toolbar : public QToolBar {
  Q_OBJECT

 public:
  // The standard items every toolbar offers besides its delegate's.
  static constexpr char kSeparatorItem[] = "vx.separator";
  static constexpr char kSpaceItem[] = "vx.space";
  static constexpr char kFlexibleSpaceItem[] = "vx.flexibleSpace";
  static constexpr char kCustomizeItem[] = "vx.customize";

  explicit Toolbar(const QString& identifier, QWidget* parent = nullptr);
  ~Toolbar() override;

  const QString& identifier() const { return identifier_; }
  // Shows the delegate's default items.
  void setDelegate(ToolbarDelegate* delegate);
  ToolbarDelegate* delegate() const { return delegate_; }
  void setAllowsUserCustomization(bool allows) { allowsCustomization_ = allows; }
  bool allowsUserCustomization() const { return allowsCustomization_; }

  QStringList itemIdentifiers() const;
  // Shows these items in this order. Identifiers that are not allowed, and a
  // second copy of an item other than the standard ones, are skipped.
  void setItemIdentifiers(const QStringList& identifiers);
  static bool isStandardItem(const QString& identifier);
  static bool isRepeatableItem(const QString& identifier);
  // The name the customise dialog shows for an identifier.
  QString paletteLabelFor(const QString& identifier);

  // The configuration as text ("key: value" lines, no NUL), and back. A text
  // without any known line changes nothing and gives false.
  QString configurationText() const;
  bool applyConfigurationText(const QString& text);

  // Opens the customise dialog on the toolbar's window, when allowed.
  void runCustomizationPalette();
  void toggleShown();
  // Asks every item whether it is enabled; also runs a few times a second
  // while the toolbar is visible.
  void validateVisibleItems();

 private:
  struct Entry {
    QString identifier;
    QAction* action;
    bool ownedHere;  // a standard item, made and deleted by the toolbar
  };

  QAction* makeStandardItem(const QString& identifier);
  void clearItems(const QStringList& keeping, bool notify);

  QString identifier_;
  ToolbarDelegate* delegate_ = nullptr;
  bool allowsCustomization_ = true;
  QList<Entry> entries_;
  QTimer* validation_;
};
