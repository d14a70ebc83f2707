#pragma once

class QWidget;

// The menu commands that have no fixed target: each goes to the controller
// of the key window (the active window), and its item is disabled when that
// controller does not handle it.
enum class MenuAction {
  runToolbarCustomizationPalette,
  toggleToolbarShown,
  viewAsList,
  viewAsTable,
  viewAsColumns,
  closeSelectedTab,
  refreshContent,
  vxMoveBack,
  kickSelectedUser,
  redirectSelectedUser,
};

// A window controller that takes menu commands for its window. A window
// with a toolbar (Toolbar) gets "Customize Toolbar…" and "Hide Toolbar"
// without one, unless its responder handles them itself.
class MenuResponder {
 public:
  virtual ~MenuResponder() = default;
  // Whether the command can be carried out now; false disables the item.
  virtual bool respondsToMenuAction(MenuAction action) = 0;
  virtual void performMenuAction(MenuAction action) = 0;
};

// Makes the responder the one for the window (a top-level widget); null
// removes it. The registration ends by itself when the window is destroyed.
void setMenuResponder(QWidget* window, MenuResponder* responder);
// The responder of the window that holds the widget, or null.
MenuResponder* menuResponderFor(QWidget* widget);
