#pragma once

#include <QSet>

#include "LinkedListTableSource.h"

// The user list's table source: a LinkedListTableSource that also tells
// the view about single changes (rows appended, rows removed, cells
// rewritten) instead of reloading the whole table, so that a hub of many
// thousand users stays cheap to update while users come and go.
class NickListTableSource : public LinkedListTableSource {
  Q_OBJECT

 public:
  using LinkedListTableSource::LinkedListTableSource;

  // Appends the rows, in their order, at the end. The source owns them from
  // now on; the list itself stays the caller's.
  void appendRows(kovLinkedList* rows);
  // Takes these rows out of the list; they stay the caller's.
  void removeRows(const QSet<kovDatum*>& rows);
  // Every shown cell may have changed; only the visible ones are redrawn.
  void allRowsChanged();

 protected:
  // Nicks and descriptions are the hub's text: Windows-1252.
  QString textOfCell(const char* bytes) const override;
};
