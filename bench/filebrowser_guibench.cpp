// Opening a received list of 1,000,000 entries in the file browser,
// offscreen: from the list's arrival until the browser window has shown the
// list's first level, read on a worker (worker:1) or at once on the event
// loop's thread (worker:0, as before lists were read on workers), for the
// XML list (plain:0) and the plain list (plain:1). loop_stall_ms is the
// longest the event loop went without running a 1 ms timer meanwhile;
// held_bytes_per_entry what the open window holds, tree and model included.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "FileBrowser.h"
#include "FileBrowserWindow.h"
#include "QtRunLoop.h"
#include "TreeDataSource.h"
#include "guiBenchSupport.h"
#include "listBenchSupport.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxPeerManager.h"
#include "vxReceivedFileList.h"
#include "vxUser.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int64_t heapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

// Both lists, written once by a child process into the scratch data folder.
struct Lists {
  Lists() {
    std::string folder = std::string(supportDir);
    xml = folder + "bench.xml.bz2";
    plain = folder + "bench.vxlst";
    pid_t child = fork();
    if (child == 0) _exit(listbench::writeXmlList(xml) && listbench::writePlainList(plain) ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      abort();
  }
  std::string xml;
  std::string plain;
};

Lists& lists() {
  static Lists made;
  return made;
}

// Hands what the core reports to the file browser, as the main controller
// does.
class BrowserGlue : public vxGlue {
 public:
  explicit BrowserGlue(FileBrowser* browser) : browser(browser) {}
  void requestConnectionTo(const char*, const char*, const char*) override {}
  void openFileBrowser(kovTree* root, const char* nick) override {
    browser->openFileBrowser(root, nick);
  }
  void fileListProgress(const char* nick, int64_t entries) override {
    browser->fileListProgress(nick, entries);
  }
  void fileListProblem(const char* nick, const char* problem) override {
    browser->fileListProblem(nick, problem);
  }

 private:
  FileBrowser* browser;
};

void BM_BrowserFirstView1M(benchmark::State& state) {
  bool onWorker = state.range(0) == 1;
  const std::string& path = state.range(1) == 0 ? lists().xml : lists().plain;
  vxUser self("bencher");
  vxPeerManager peers(nullptr, queueFile, &self);
  QtRunLoop loop;
  double stallMs = 0;
  int64_t held = 0;
  for (auto _ : state) {
    int64_t heapBefore = heapInUse();
    auto* browser = new FileBrowser(nullptr, &peers);
    BrowserGlue glue(browser);
    setGlue(&glue);
    if (onWorker) setReceivedListRunLoop(&loop);
    guibench::StallProbe probe(1);
    probe.start();
    auto start = Clock::now();
    openReceivedList(path.c_str(), "alice");
    while (browser->browsers().isEmpty() && millisSince(start) < 120000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (browser->browsers().isEmpty()) {
      state.SkipWithError("no browser");
      break;
    }
    FileBrowserWindow* window = browser->browsers().first();
    // The first level drawn.
    window->getWindow()->repaint();
    QCoreApplication::processEvents();
    state.PauseTiming();
    if (window->dataSource()->rowCount(QModelIndex()) != listbench::kTopFolders)
      state.SkipWithError("the first level is not shown");
    probe.stop();
    stallMs = std::max(stallMs, probe.longestMs());
    held = heapInUse() - heapBefore;
    setReceivedListRunLoop(nullptr);
    setGlue(nullptr);
    delete browser;
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["loop_stall_ms"] = stallMs;
  state.counters["held_bytes_per_entry"] = static_cast<double>(held) / listbench::kEntries;
}
BENCHMARK(BM_BrowserFirstView1M)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"worker", "plain"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The filter field on that list: a text that a few files hold, in two
// folders. loaded:1 loads every file into the tree first, as the filter
// did before (and as every later keystroke then found it); loaded:0 leaves
// the files in the list text. held_bytes_per_entry: what the filter made
// the window hold besides the open list.
void BM_BrowserFilter1M(benchmark::State& state) {
  vxUser self("bencher");
  vxPeerManager peers(nullptr, queueFile, &self);
  FileBrowser browser(nullptr, &peers);
  BrowserGlue glue(&browser);
  setGlue(&glue);
  openReceivedList(lists().xml.c_str(), "alice");
  setGlue(nullptr);
  if (browser.browsers().isEmpty()) {
    state.SkipWithError("no browser");
    return;
  }
  FileBrowserWindow* window = browser.browsers().first();
  if (state.range(0) == 1) loadAllFiles(window->dataSource()->getTree());
  QCoreApplication::processEvents();
  int64_t held = 0;
  int shown = 0;
  for (auto _ : state) {
    int64_t heapBefore = heapInUse();
    window->dataSource()->setFilter("number 12345");
    QCoreApplication::processEvents();
    state.PauseTiming();
    held = heapInUse() - heapBefore;
    shown = window->dataSource()->shownChildCount(window->dataSource()->getTree());
    window->dataSource()->setFilter("");
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  if (shown != 2) state.SkipWithError("the filter kept the wrong folders");
  state.counters["held_bytes_per_entry"] = static_cast<double>(held) / listbench::kEntries;
}
BENCHMARK(BM_BrowserFilter1M)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("loaded")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Typing the text into the filter field one key at a time, a key every
// 20 ms, each while the match for the one before may still run: on a
// worker (background:1, as the field does now) or at once on the loop's
// thread (background:0, as the field did before). The time is until the
// whole text's result is shown; loop_stall_ms is the longest the event
// loop went without running a 1 ms timer meanwhile.
void BM_BrowserFilterTyped1M(benchmark::State& state) {
  bool background = state.range(0) == 1;
  vxUser self("bencher");
  vxPeerManager peers(nullptr, queueFile, &self);
  FileBrowser browser(nullptr, &peers);
  BrowserGlue glue(&browser);
  setGlue(&glue);
  openReceivedList(lists().xml.c_str(), "alice");
  setGlue(nullptr);
  if (browser.browsers().isEmpty()) {
    state.SkipWithError("no browser");
    return;
  }
  FileBrowserWindow* window = browser.browsers().first();
  TreeDataSource* source = window->dataSource();
  QCoreApplication::processEvents();
  const QString text = "number 12345";
  double stallMs = 0;
  int shown = 0;
  for (auto _ : state) {
    guibench::StallProbe probe(1);
    probe.start();
    auto start = Clock::now();
    for (int typed = 1; typed <= text.size(); typed++) {
      if (background) {
        window->filterField()->setText(text.left(typed));
      } else {
        source->setFilter(text.left(typed));
      }
      auto key = Clock::now();
      while (millisSince(key) < 20) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    while (source->isFiltering() && millisSince(start) < 120000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.PauseTiming();
    probe.stop();
    stallMs = std::max(stallMs, probe.longestMs());
    shown = source->shownChildCount(source->getTree());
    source->setFilter("");
    window->filterField()->blockSignals(true);
    window->filterField()->clear();
    window->filterField()->blockSignals(false);
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  if (shown != 2) state.SkipWithError("the filter kept the wrong folders");
  state.counters["loop_stall_ms"] = stallMs;
}
// Typed at once, each key takes seconds: one round is enough.
BENCHMARK(BM_BrowserFilterTyped1M)
    ->Arg(0)
    ->ArgName("background")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_BrowserFilterTyped1M)
    ->Arg(1)
    ->ArgName("background")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir data;
  int console = guibench::enterScratch(data);
  QApplication app(argc, argv);
  guibench::loadGlobals();
  guibench::runBenchmarks(console, &argc, argv);
  guibench::releaseGlobals();
  return 0;
}
