#include "vxListOpenings.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "vxGlue.h"
#include "vxListOutline.h"
#include "vxListTree.h"
#include "vxLog.h"
#include "vxOpenProgress.h"
#include "vxRunLoop.h"

namespace {
// A list being opened on a worker thread.
struct ListOpening {
  std::string nick;
  std::string uclPath;
  vxListOutline outline;
  vxOpenProgress progress;
  std::atomic<bool> done{false};
  int64_t reported = 0;
  std::thread worker;
};

vxRunLoop* openingLoop = nullptr;
int openingWakeFd = -1;
vxRunLoop::Id openingWatch = 0;
std::vector<std::unique_ptr<ListOpening>> openings;

void wakeOpeningLoop() {
  uint64_t one = 1;
  // A full counter already wakes the loop; nothing is lost when this fails.
  if (write(openingWakeFd, &one, sizeof one) < 0 && errno != EAGAIN) return;
}

// Takes up finished lists in the order they were started, and reports the
// progress of the others.
void openingsWoke() {
  uint64_t count = 0;
  if (read(openingWakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
    vxLog(vxLogLevel::error, "Could not read the list opening wake-up: %s", strerror(errno));
  // The glue is called once the list of openings is left alone: it may
  // open another list.
  std::vector<std::pair<std::string, int64_t>> reports;
  std::vector<std::unique_ptr<ListOpening>> finished;
  for (auto each = openings.begin(); each != openings.end();) {
    bool done = (*each)->done.load();
    if (done) (*each)->worker.join();
    // A large list always reports once, with its total when it was read
    // before the loop woke.
    int64_t entries = (*each)->progress.entries.load();
    bool large = entries >= vxOpenProgress::kProgressEntries;
    if (large && entries != (*each)->reported) {
      (*each)->reported = entries;
      reports.emplace_back((*each)->nick, entries);
    }
    if (!done) {
      ++each;
      continue;
    }
    finished.push_back(std::move(*each));
    each = openings.erase(each);
  }
  for (const auto& report : reports) glueFileListProgress(report.first.c_str(), report.second);
  for (auto& opening : finished)
    deliverListOutline(opening->outline, opening->uclPath, opening->nick);
}

// Gives up a list still being read into the same cached text: the new one
// replaces it.
void dropOpeningInto(const std::string& uclPath) {
  for (auto each = openings.begin(); each != openings.end(); ++each) {
    if ((*each)->uclPath != uclPath) continue;
    (*each)->progress.cancelled.store(true);
    (*each)->worker.join();
    openings.erase(each);
    return;
  }
}

void stopOpenings() {
  for (auto& opening : openings) opening->progress.cancelled.store(true);
  for (auto& opening : openings) opening->worker.join();
  openings.clear();
}
}  // namespace

void deliverListOutline(const vxListOutline& outline, const std::string& uclPath,
                        const std::string& nick) {
  for (const std::string& line : outline.log) vxLog(vxLogLevel::warning, "%s", line.c_str());
  if (!outline.problem.empty()) glueFileListProblem(nick.c_str(), outline.problem.c_str());
  if (outline.usable) glueOpenFileBrowser(treeOfOutline(outline, uclPath.c_str()), nick.c_str());
}

void setListOpeningLoop(vxRunLoop* loop) {
  if (openingLoop != nullptr) {
    stopOpenings();
    openingLoop->removeWatch(openingWatch);
    if (close(openingWakeFd) != 0)
      vxLog(vxLogLevel::error, "Could not close the list opening wake-up: %s", strerror(errno));
    openingWakeFd = -1;
    openingWatch = 0;
    openingLoop = nullptr;
  }
  if (loop == nullptr) return;
  openingWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (openingWakeFd < 0) {
    vxLog(vxLogLevel::error, "Could not make the list opening wake-up, lists open on the loop: %s",
          strerror(errno));
    return;
  }
  openingLoop = loop;
  openingWatch =
      loop->watchDescriptor(openingWakeFd, vxRunLoop::kReadable, [](int) { openingsWoke(); });
}

bool listOpeningLoopIsSet() { return openingLoop != nullptr; }

void startListOpening(vxListKind kind, const std::string& localPath, const std::string& uclPath,
                      const std::string& nick) {
  dropOpeningInto(uclPath);
  auto opening = std::make_unique<ListOpening>();
  opening->nick = nick;
  opening->uclPath = uclPath;
  opening->progress.wake = wakeOpeningLoop;
  ListOpening* job = opening.get();
  job->worker = std::thread([job, kind, localPath, nick] {
    outlineReceivedList(kind, localPath, job->uclPath, nick, &job->outline, &job->progress);
    job->done.store(true);
    wakeOpeningLoop();
  });
  openings.push_back(std::move(opening));
}

int listOpeningsUnderWay() { return static_cast<int>(openings.size()); }

bool isOpeningInto(const std::string& uclPath) {
  for (const auto& opening : openings)
    if (opening->uclPath == uclPath) return true;
  return false;
}
