/*
 * Counts answered requests in rings of admission times, one per searcher, one per ping address and
 * one for all UDP replies. A keyed request first gets its ring from recentFor, which makes room or
 * gives up when the table is full; admit then compares the oldest counted time with the window and
 * either stores the new time or counts a drop. reportDropped turns that count into a log line and
 * starts it again from zero.
 */
#include "vxReplyLimiter.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovHashTable.h"
#include "vxLog.h"

namespace {
constexpr int tableBuckets = 256;
constexpr int mostEvents = vxReplyLimiter::kDatagramsPerSecond;
}  // namespace

// A ring of the times of the last `capacity` admitted events.
struct vxReplyLimiter::Recent {
  int64_t times[mostEvents];
  int count = 0;
  int next = 0;
  // Needs at least one stored time. That holds for tabled rings, because both callers of recentFor
  // pass a new ring straight to admit, which takes the first event of an empty one.
  int64_t latest() const { return times[(next + mostEvents - 1) % mostEvents]; }
};

vxReplyLimiter::vxReplyLimiter()
    : searchers(new kovHashTable(tableBuckets)),
      pingers(new kovHashTable(tableBuckets)),
      datagrams(new Recent) {}

vxReplyLimiter::~vxReplyLimiter() {
  for (kovHashTable* table : {searchers, pingers}) {
    kovHashTable::Enumerator* each = table->enumerator();
    while (each->hasNext()) delete static_cast<Recent*>(each->next());
    delete each;
    delete table;
  }
  delete datagrams;
}

// The ring only ever holds `capacity` entries, so it is full exactly when
// the oldest of them is still inside the window.
bool vxReplyLimiter::admit(Recent* recent, int capacity, int64_t windowMs, int64_t nowMs) {
  kovAssert(capacity >= 1 && capacity <= mostEvents);
  if (recent->count == capacity) {
    // With capacity 5 and next at 5 the oldest is slot 0. If it holds 0 and the window is 7000, a
    // request at 6999 is refused and one at 7000 passes.
    int oldest = (recent->next + mostEvents - capacity) % mostEvents;
    if (nowMs - recent->times[oldest] < windowMs) {
      refuse();
      return false;
    }
  } else {
    recent->count++;
  }
  // A refused request never gets here, so repeated attempts do not prolong the wait.
  recent->times[recent->next] = nowMs;
  recent->next = (recent->next + 1) % mostEvents;
  return true;
}

void vxReplyLimiter::forgetIdle(kovHashTable* table, int64_t windowMs, int64_t nowMs) {
  kovHashTable::Enumerator* each = table->enumerator();
  while (each->hasNext()) {
    Recent* recent = static_cast<Recent*>(each->next());
    if (nowMs - recent->latest() < windowMs) continue;
    // Unlinked before the delete, so the table never points at a freed ring.
    each->remove();
    delete recent;
  }
  delete each;
}

vxReplyLimiter::Recent* vxReplyLimiter::recentFor(kovHashTable* table, const char* key,
                                                  int64_t windowMs, int64_t nowMs) {
  if (table->contains(key)) return static_cast<Recent*>(table->get(key));
  if (table->numItems() >= kMostTracked) forgetIdle(table, windowMs, nowMs);
  if (table->numItems() >= kMostTracked) return nullptr;
  Recent* recent = new Recent;
  table->put(key, recent);
  return recent;
}

bool vxReplyLimiter::allowSearch(const char* searcher, int64_t nowMs) {
  kovAssert(searcher != nullptr);
  Recent* recent = recentFor(searchers, searcher, kSearchWindowMs, nowMs);
  if (recent == nullptr) {
    refuse();
    return false;
  }
  return admit(recent, kSearchesPerWindow, kSearchWindowMs, nowMs);
}

bool vxReplyLimiter::allowDatagram(int64_t nowMs) {
  return admit(datagrams, kDatagramsPerSecond, 1000, nowMs);
}

bool vxReplyLimiter::allowPing(const char* address, int64_t nowMs) {
  kovAssert(address != nullptr);
  Recent* recent = recentFor(pingers, address, kPingIntervalMs, nowMs);
  if (recent == nullptr) {
    refuse();
    return false;
  }
  return admit(recent, 1, kPingIntervalMs, nowMs);
}

bool vxReplyLimiter::reportDropped(int64_t nowMs) {
  if (!reportStarted) {
    reportStarted = true;
    lastReportMs = nowMs;
  }
  if (nowMs - lastReportMs < kReportIntervalMs) return false;
  // Moves on even when nothing was dropped, so the next report is a full interval away.
  lastReportMs = nowMs;
  if (dropped == 0) return false;
  vxLog(vxLogLevel::warning,
        "Dropped %lld search and ping requests over the limits in the last minute",
        static_cast<long long>(dropped));
  dropped = 0;
  return true;
}
