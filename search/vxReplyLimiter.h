#pragma once

#include <cstdint>

class kovHashTable;

// Decides which requests from the network get an answer, so that nobody can
// use us to flood a third party: a "$Search" names any address it likes,
// and a "$Ping" datagram may carry a forged sender. Requests past a limit
// are dropped silently and only counted; the count goes to the log once a
// minute. Every decision takes the time as monotonic milliseconds, so the
// limits follow elapsed time however often the caller polls.
class vxReplyLimiter {
 public:
  // Searches answered per searcher (an active one's host, a passive one's
  // "Hub:nick") within any window of kSearchWindowMs.
  static constexpr int kSearchesPerWindow = 5;
  static constexpr int64_t kSearchWindowMs = 7000;
  // UDP replies (results and pongs) sent within any second, all addresses.
  static constexpr int kDatagramsPerSecond = 100;
  // A "$Ping" is answered at most once in this time per address.
  static constexpr int64_t kPingIntervalMs = 1000;
  static constexpr int64_t kReportIntervalMs = 60 * 1000;
  // The most searchers and ping senders remembered at once; when full, the
  // entries that no longer limit anything are forgotten, and a newcomer
  // that still finds no room is dropped.
  static constexpr int kMostTracked = 10000;

  vxReplyLimiter();
  ~vxReplyLimiter();
  vxReplyLimiter(const vxReplyLimiter&) = delete;
  vxReplyLimiter& operator=(const vxReplyLimiter&) = delete;

  // Each true answer uses up one of the allowance; a false one is counted
  // as dropped.
  bool allowSearch(const char* searcher, int64_t nowMs);
  bool allowDatagram(int64_t nowMs);
  bool allowPing(const char* address, int64_t nowMs);

  // Requests dropped since the last report.
  int64_t droppedCount() const { return dropped; }
  // Logs the dropped count when there is one and a report is due; true
  // when it logged.
  bool reportDropped(int64_t nowMs);

 private:
  // The times of the last few events, oldest first once full.
  struct Recent;
  bool admit(Recent* recent, int capacity, int64_t windowMs, int64_t nowMs);
  Recent* recentFor(kovHashTable* table, const char* key, int64_t windowMs, int64_t nowMs);
  void forgetIdle(kovHashTable* table, int64_t windowMs, int64_t nowMs);
  void refuse() { dropped++; }

  kovHashTable* searchers;
  kovHashTable* pingers;
  Recent* datagrams;
  int64_t dropped = 0;
  int64_t lastReportMs = 0;
  bool reportStarted = false;
};
