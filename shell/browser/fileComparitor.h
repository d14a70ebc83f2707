#pragma once

#include "datumnComparitor.h"

// Orders the rows of a received file list's tree: folders (rows with
// "Expandable") before files, folders by the chosen column's text and files
// by name (column 0) or by their 64-bit "size" (any other column), letter
// case ignored. Descending reverses every answer, so files then come before
// folders.
class fileComparitor : public datumnComparitor {
 public:
  int compare(void* a, void* b) override;
};
