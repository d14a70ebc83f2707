#pragma once

#include "ToolbarItem.h"

// A toolbar item whose view is a control: a button or a text field.
class ToolbarControlItem : public ToolbarItem {
  Q_OBJECT

 public:
  using ToolbarItem::ToolbarItem;

  // The view must be a button or a text field.
  void setView(QWidget* cntrl) override;
  // Enabled when the target is absent or does not validate; otherwise the
  // target's answer. The control follows the item.
  void validate() override;
};
