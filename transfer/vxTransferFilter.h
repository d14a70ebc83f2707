#pragma once

#include <vector>

class kovDatum;
class kovLinkedList;

// Which transfer rows (vxTransferRow.h) the transfers window shows for its
// filter: the four direction checks and the user field. Connection rows
// pass by direction (an upload for outgoing, a download for incoming), queued
// and completed files by their whole list, and message rows always; then
// every row must belong to a user whose nick starts with the prefix.
struct vxTransferFilter {
  bool outgoing = false;
  bool incoming = false;
  bool waiting = false;
  bool complete = false;
  // Matched case for case, as the nick arrived; null or "" admits every
  // user.
  const char* userPrefix = nullptr;

  // Whether a connection row passes the direction checks (the user field
  // is not asked). Message and file rows never do.
  bool admitsConnection(kovDatum* row) const;
  // The rows shown, in order: the connection and message rows of the first
  // list, last row first (each went to the front when it came), then the
  // queued files and the completed files, each in its list's order. The
  // rows are the lists' own; none may be null.
  std::vector<kovDatum*> shownRows(kovLinkedList* connections, kovLinkedList* queued,
                                   kovLinkedList* completed) const;
};
