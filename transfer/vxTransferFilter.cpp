/*
 * Picks rows from three lists into one vector of borrowed pointers. Connections come first in
 * reverse order, then the queued and completed files if their checks are on, and the user prefix
 * is applied to all of them at the end.
 */
#include "vxTransferFilter.h"

#include <algorithm>
#include <cstring>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "vxTransferRow.h"

namespace {

bool hasBits(kovDatum* row, int bits) { return (rowStatus(row) & bits) != 0; }

void appendAll(std::vector<kovDatum*>* shown, kovLinkedList* rows) {
  // The list ends at its sentinel, not at null.
  for (auto* node = rows->firstNode(); node != rows->sentinel(); node = node->next)
    shown->push_back(static_cast<kovDatum*>(node->value));
}

}  // namespace

bool vxTransferFilter::admitsConnection(kovDatum* row) const {
  return (outgoing && hasBits(row, kRowStatusUpload)) ||
         (incoming && hasBits(row, kRowStatusDownload));
}

std::vector<kovDatum*> vxTransferFilter::shownRows(kovLinkedList* connections,
                                                   kovLinkedList* queued,
                                                   kovLinkedList* completed) const {
  kovAssert(connections != NULL && queued != NULL && completed != NULL);
  std::vector<kovDatum*> shown;
  for (auto* node = connections->firstNode(); node != connections->sentinel(); node = node->next) {
    kovDatum* row = static_cast<kovDatum*>(node->value);
    // Message rows pass here whatever the direction checks say, but the prefix below can still
    // drop them.
    if (admitsConnection(row) || hasBits(row, kRowStatusMessage)) shown.push_back(row);
  }
  // Must come before the files are added, which keep their order: connections A, B, C and queued
  // D, E give C, B, A, D, E.
  std::reverse(shown.begin(), shown.end());
  if (waiting) appendAll(&shown, queued);
  if (complete) appendAll(&shown, completed);
  size_t prefixLength = userPrefix != nullptr ? strlen(userPrefix) : 0;
  if (prefixLength > 0) {
    std::erase_if(shown, [this, prefixLength](kovDatum* row) {
      // Prefix "An" keeps "Anna" and drops "anna". Only the pointer leaves the vector; the row
      // stays in its list.
      return strncmp(rowUser(row), userPrefix, prefixLength) != 0;
    });
  }
  return shown;
}
