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

// The rows of the shown results tab.
inline SearchResultSource* resultRows(Searcher* window) {
  auto* rows = qobject_cast<SearchResultSource*>(window->resultsView()->model());
  EXPECT_NE(rows, nullptr);
  return rows;
}
