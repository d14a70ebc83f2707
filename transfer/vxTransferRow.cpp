/*
 * Builds, copies, reads and frees transfer rows, each a kovDatum with named values. A row owns a
 * private copy of each of its texts, so rows made here must be freed with deleteTransferRow, which
 * releases the texts before the datum.
 */
#include "vxTransferRow.h"

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovStrings.h"

namespace {
// deleteTransferRow frees by this table, so a new text value must be named here too or it leaks.
const char* const kTextNames[] = {"localPath", "remotePath", "user", "message", "keyprint"};

void putText(kovDatum* row, const char* name, const char* text) {
  // Null is stored as "", so readers of these texts need no null check.
  row->setPtrVal(name, copyString(text != nullptr ? text : ""));
}

const char* textOf(kovDatum* row, const char* name) {
  return static_cast<const char*>(row->ptrVal(name));
}
}  // namespace

kovDatum* makeTransferRow(int status, int bps, int64_t size, int64_t position,
                          const char* localPath, const char* remotePath, const char* user,
                          const char* message) {
  kovDatum* row = new kovDatum();
  row->setIntVal("status", status);
  row->setIntVal("bps", bps);
  row->setInt64Val("size", size);
  row->setInt64Val("position", position);
  putText(row, "localPath", localPath);
  putText(row, "remotePath", remotePath);
  putText(row, "user", user);
  putText(row, "message", message);
  return row;
}

// Shares no text with the source, so either row can be deleted first.
kovDatum* copyTransferRow(kovDatum* row) {
  kovAssert(row != nullptr);
  kovDatum* copy =
      makeTransferRow(rowStatus(row), rowBps(row), rowSize(row), rowPosition(row),
                      rowLocalPath(row), rowRemotePath(row), rowUser(row), rowMessage(row));
  // The keyprint is not among makeTransferRow's arguments and is added only if there is one.
  if (rowKeyprint(row)[0] != '\0') setRowKeyprint(copy, rowKeyprint(row));
  return copy;
}

void deleteTransferRow(kovDatum* row) {
  if (row == nullptr) return;
  for (const char* name : kTextNames) {
    // The keyprint may never have been set, so each name is checked first.
    if (row->hasPtrVal(name)) kovFree(row->ptrVal(name));
  }
  delete row;
}

int rowStatus(kovDatum* row) { return row->intVal("status"); }
int rowBps(kovDatum* row) { return row->intVal("bps"); }
int64_t rowSize(kovDatum* row) { return row->int64Val("size"); }
int64_t rowPosition(kovDatum* row) { return row->int64Val("position"); }

// The text returned here and by the readers below stays the row's own: do not free it or keep it
// past the row.
const char* rowLocalPath(kovDatum* row) { return textOf(row, "localPath"); }
const char* rowRemotePath(kovDatum* row) { return textOf(row, "remotePath"); }
const char* rowUser(kovDatum* row) { return textOf(row, "user"); }
const char* rowMessage(kovDatum* row) { return textOf(row, "message"); }

void setRowKeyprint(kovDatum* row, const char* keyprint) {
  // Frees the earlier copy, since putText only stores a new pointer. Text from an earlier
  // rowKeyprint call is no longer valid after this.
  if (row->hasPtrVal("keyprint")) kovFree(row->ptrVal("keyprint"));
  putText(row, "keyprint", keyprint);
}

const char* rowKeyprint(kovDatum* row) {
  // A row without a keyprint reads as "", the same as one set to null.
  return row->hasPtrVal("keyprint") ? textOf(row, "keyprint") : "";
}
