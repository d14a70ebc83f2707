// The transfers window's once-a-second refresh, offscreen and on screen
// size: a long download queue, completed files and live transfers whose
// progress moves every second, with some rows selected. Each iteration is
// one refresh (new snapshot, queue and history sync, filter, table update)
// plus the repaint it causes; the second argument is the column the table
// is sorted by (-1: the window's own order).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>

#include "TranferController.h"
#include "TransferTableSource.h"
#include "guiBenchSupport.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovPreferences.h"
#include "vxPeerManager.h"
#include "vxQueue.h"
#include "vxSettingsKeys.h"
#include "vxTransferRow.h"
#include "vxUser.h"

namespace {

constexpr int kLive = 50;
constexpr int kCompleted = 200;

void BM_RefreshTransfers(benchmark::State& state) {
  const int queued = static_cast<int>(state.range(0));
  const int sortColumn = static_cast<int>(state.range(1));
  vxUser self("bencher");
  vxPeerManager peers(nullptr, queueFile, &self);
  for (int i = 0; i < queued; i++) {
    std::string remote =
        "Music\\Album " + std::to_string(i / 20) + "\\track" + std::to_string(i) + ".mp3";
    peers.queueDownload(remote.c_str(), ("user" + std::to_string(i % 40)).c_str(), 5000000, nullptr,
                        nullptr, nullptr);
  }
  vxPrefs->setBool(vxSettings::TransferFilterOutgoing, true);
  int64_t tick = 0;
  TranferController window(nullptr, &peers);
  window.setSnapshotSource([&tick] {
    kovLinkedList* rows = new kovLinkedList;
    for (int i = 0; i < kLive; i++) {
      std::string local = "/home/b/Downloads/live" + std::to_string(i) + ".avi";
      rows->addFirst(makeTransferRow(i % 2 == 0 ? kRowStatusDownload : kRowStatusUpload, 50000 + i,
                                     100000000, (tick * 50000 + i * 1000000) % 100000000,
                                     local.c_str(), local.c_str() + 8,
                                     ("peer" + std::to_string(i)).c_str(), ""));
    }
    tick++;
    return rows;
  });
  for (int i = 0; i < kCompleted; i++) {
    std::string local = "/home/b/Downloads/done" + std::to_string(i) + ".mp3";
    window.fileAdded(makeTransferRow(kRowStatusCompleted, 80000, 4000000, 4000000, local.c_str(),
                                     local.c_str() + 8, ("old" + std::to_string(i % 30)).c_str(),
                                     ""));
  }
  // A long queue starts unlisted; the user asked for it.
  window.directionItem(TranferController::kWaiting)->setChecked(true);
  window.getWindow()->resize(900, 600);
  window.show();
  window.updateFiles();
  QApplication::processEvents();
  QTableView* table = window.table();
  if (sortColumn >= 0) table->sortByColumn(sortColumn, Qt::AscendingOrder);
  for (int row : {3, 60, 61, 200})
    table->selectionModel()->select(window.tableSource()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  int selected = static_cast<int>(table->selectionModel()->selectedRows().size());
  for (auto _ : state) {
    window.updateFiles();
    table->viewport()->repaint();
  }
  if (table->selectionModel()->selectedRows().size() != selected)
    state.SkipWithError("the selection was lost");
  state.counters["rows"] = window.tableSource()->length();
}
BENCHMARK(BM_RefreshTransfers)
    ->Args({500, -1})
    ->Args({5000, -1})
    ->Args({5000, TransferTableSource::fileColumn})
    ->Args({5000, TransferTableSource::rateColumn})
    ->Unit(benchmark::kMillisecond);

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
