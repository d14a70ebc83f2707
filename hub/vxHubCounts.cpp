/*
 * Keeps one tally per status for the whole program: move shifts a connection from one to another,
 * and asTagField prints the three logged-in ones.
 */
#include "vxHubCounts.h"

#include <cstdio>

#include "kovAlloc.h"
#include "kovStrings.h"

namespace {

int counts[vxHubCounts::statusCount] = {};

}  // namespace

void vxHubCounts::move(Status from, Status to) {
  kovAssert(from >= notLoggedIn && from < statusCount && to >= notLoggedIn && to < statusCount);
  if (from == to) return;
  // notLoggedIn has no tally, so a first login only adds: 0/0/0 becomes 1/0/0.
  if (from != notLoggedIn) {
    kovAssert(counts[from] > 0);
    counts[from]--;
  }
  if (to != notLoggedIn) counts[to]++;
}

int vxHubCounts::count(Status status) {
  kovAssert(status > notLoggedIn && status < statusCount);
  return counts[status];
}

char* vxHubCounts::asTagField() {
  char field[40];
  snprintf(field, sizeof field, "%d/%d/%d", counts[normal], counts[registered],
           counts[hubOperator]);
  return copyString(field);
}
