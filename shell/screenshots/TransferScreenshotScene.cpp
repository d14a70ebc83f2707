/*
 * Fills the transfers window from two sides: queued and completed rows are added once, while
 * running transfers come from a snapshot function that the controller calls for their current
 * state. TransferScene owns the running rows, advances them on each call and gives out copies. The
 * rate history is filled with computed curves, and the filter is set to show everything before the
 * final update.
 */
#include "TransferScreenshotScene.h"

#include <algorithm>
#include <cmath>

#include <QAction>
#include <QObject>

#include "TranferController.h"
#include "vxRateHistory.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "kovStrings.h"
#include "vxTransferRow.h"

namespace {

// Follows the argument order of makeTransferRow. size and position are in the same unit, and
// position is how much has been moved so far.
struct SampleRow {
  int status;
  int bps;
  int64_t size;
  int64_t position;
  const char* localPath;
  const char* remotePath;
  const char* user;
  const char* message;
};

// Caught midway: the download stands at exactly half of its size and the upload at about 80
// percent.
const SampleRow kLiveRows[] = {
    {kRowStatusDownload, 184320, 52428800, 26214400,
     "/home/you/Downloads/Vexlin Downloads/Live at the Pier.mp3",
     "Music\\Live\\Live at the Pier.mp3", "bonnie", ""},
    {kRowStatusUpload, 65536, 7340032, 5872025, "/home/you/Shared/Photos/harbour.png",
     "Shared\\Photos\\harbour.png", "marek", ""},
};
const SampleRow kQueuedRows[] = {
    {kRowStatusQueued, 0, 4194304, 0, "/home/you/Downloads/Vexlin Downloads/notes.txt",
     "Docs\\notes.txt", "bonnie", ""},
    {kRowStatusQueued, 0, 734003200, 0, "/home/you/Downloads/Vexlin Downloads/debian-netinst.iso",
     "Software\\debian-netinst.iso", "Theo", ""},
    {kRowStatusQueued, 0, 3145728, 0, "/home/you/Downloads/Vexlin Downloads/Sunrise.mp3",
     "Music\\Sunrise.mp3", "Theo", ""},
};
const SampleRow kCompletedRows[] = {
    {kRowStatusCompleted, 412000, 9437184, 9437184,
     "/home/you/Downloads/Vexlin Downloads/Overture.mp3", "Music\\Classics\\Overture.mp3", "alma",
     ""},
    {kRowStatusCompleted, 98000, 262144, 262144, "/home/you/Downloads/Vexlin Downloads/readme.html",
     "Docs\\readme.html", "bonnie", ""},
};

kovDatum* makeRow(const SampleRow& r) {
  return makeTransferRow(r.status, r.bps, r.size, r.position, r.localPath, r.remotePath, r.user,
                         r.message);
}

// Keeps the live rows and the message, and hands out a fresh snapshot of
// them each second with the transfers moving on.
class TransferScene : public QObject {
 public:
  // These rows belong to the scene until its destructor. The message row has size 0, which keeps
  // snapshot from advancing it.
  explicit TransferScene(QObject* parent) : QObject(parent) {
    for (const SampleRow& r : kLiveRows) live_.append(makeRow(r));
    live_.append(makeTransferRow(kRowStatusMessage, 0, 0, 0, "", "", "quinn", "No Free Slots"));
  }
  // The list holds untyped pointers, so the rows are deleted here one by one.
  ~TransferScene() override {
    for (auto* node = live_.firstNode(); node != live_.sentinel(); node = node->next)
      deleteTransferRow(static_cast<kovDatum*>(node->value));
  }

  // Moves each running row on by one step of its rate and returns a new list of copies, so the
  // receiver does not share rows with the scene. Each call counts as one second, whatever the real
  // time between calls.
  kovLinkedList* snapshot() {
    kovLinkedList* rows = new kovLinkedList;
    for (auto* node = live_.firstNode(); node != live_.sentinel(); node = node->next) {
      kovDatum* row = static_cast<kovDatum*>(node->value);
      int64_t size = rowSize(row);
      int64_t moved = rowPosition(row) + rowBps(row);
      // The download goes from 26214400 to 26398720 on the first call. A step that would reach the
      // full size is not taken, so a row halts just short of its end and keeps its running status.
      if (size > 0 && moved < size) row->setInt64Val("position", moved);
      // Adding at the front reverses the order: the message row comes first and the download last.
      rows->addFirst(copyTransferRow(row));
    }
    return rows;
  }

 private:
  kovLinkedList live_;
};

}  // namespace

namespace {

// Ten minutes of rates before the picture: a download that speeds up and
// slows down, and a steadier upload.
void fillRateHistory(vxRateHistory* history) {
  // Fills the history to capacity, whatever that is; t grows by 1 for every 600 samples.
  for (int i = 0; i < history->capacity(); i++) {
    double t = i / 600.0;
    // The two waves keep this between 20000 and 220000, so the zero floor below is a guard for
    // changed figures.
    double down = 120000 + 70000 * std::sin(t * 9.0) + 30000 * std::sin(t * 31.0);
    // The upload rate steps up by 20000 from sample 421 on.
    double up = 50000 + 15000 * std::sin(t * 5.0 + 1.0) + (i > 420 ? 20000 : 0);
    history->add(static_cast<int64_t>(up), static_cast<int64_t>(std::max(0.0, down)));
  }
}

}  // namespace

void stageTransferScreenshotScene(TranferController* transfers) {
  fillRateHistory(transfers->rateHistory());
  // A child of the controller, so the raw pointer in the snapshot function lasts as long as the
  // controller keeps its children.
  TransferScene* scene = new TransferScene(transfers);
  transfers->setSnapshotSource([scene] { return scene->snapshot(); });
  // Unlike the live rows, these are handed over and not kept by the scene.
  for (const SampleRow& r : kQueuedRows) transfers->fileAdded(makeRow(r));
  for (const SampleRow& r : kCompletedRows) transfers->fileAdded(makeRow(r));
  // Everything listed, uploads too.
  QAction* all = transfers->directionItem(TranferController::kAll);
  all->setChecked(true);
  // setChecked does not emit triggered, so the filter is applied by an explicit call.
  transfers->updateFilter(all);
  transfers->updateFiles();
}
