#pragma once

// Reaching the parts of a search window by object name, for the search
// window's and the search controller's tests.

#include <QMainWindow>
#include <QTreeView>

#include "QtTestSupport.h"
#include "SearchResultSource.h"
#include "Searcher.h"

template <typename T>
T* control(Searcher* window, const char* objectName) {
  return child<T>(window->getWindow(), objectName);
}

// The rows of the results table.
inline SearchResultSource* resultRows(Searcher* window) {
  auto* rows = qobject_cast<SearchResultSource*>(control<QTreeView>(window, "tbvResults")->model());
  EXPECT_NE(rows, nullptr);
  return rows;
}
