/*
 * Looks for a logged-in hub tab on a chain of single-shot timers, then enters that tab's address
 * in the recent list and selects a row there. stageConnectScreenshotScene starts the chain, poll
 * re-arms itself with one attempt fewer until loggedInTab finds something or the attempts run out,
 * and recordHub then changes the connect window once.
 */
#include "ConnectScreenshotScene.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include "ConnectController.h"
#include "HubController.h"
#include "HubTab.h"
#include "LinkedListTableSource.h"
#include "WindowController.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "vxHubListSource.h"

namespace {

constexpr int kPollMs = 100;
// The screenshots are taken 1.5 s after the windows open.
constexpr int kAttempts = 12;

// Null covers both a missing hub controller and no connected tab; poll treats the two alike and
// tries again.
HubTab* loggedInTab() {
  HubController* hubs = WindowController::getWindowController()->getHubController();
  if (hubs == nullptr) return nullptr;
  for (HubTab* tab : hubs->hubTabs())
    if (tab->isConnected()) return tab;
  return nullptr;
}

void recordHub(ConnectController* connect, HubTab* tab) {
  // The address is freed here once the row has been built and added.
  char* address = tab->remoteAddress();
  if (address == nullptr) return;
  // shownSource follows the list on display, so the recent list has to be shown before its source
  // is taken.
  connect->showList(ConnectController::kRecent);
  LinkedListTableSource* recent = connect->shownSource();
  addRecentHub(recent->getLinkedList(), hubRowForAddress(address, nullptr),
               static_cast<vxHubListSource*>(hubListSources->get(ConnectController::kRecent)));
  kovFree(address);
  // The row went straight into the linked list, so the list is shown again before a table row is
  // selected.
  connect->showList(ConnectController::kRecent);
  QTableView* table = connect->hubTable();
  table->selectionModel()->select(table->model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The raw connect pointer is touched only after guard proves the window still exists. With 12
// attempts 100 ms apart, the looks fall at about 100, 200 and so on up to 1200 ms; the call after
// that finds 0 left and ends the chain.
void poll(QPointer<QObject> guard, ConnectController* connect, int attemptsLeft) {
  if (guard.isNull() || attemptsLeft <= 0) return;
  if (HubTab* tab = loggedInTab()) {
    recordHub(connect, tab);
    return;
  }
  QTimer::singleShot(kPollMs,
                     [guard, connect, attemptsLeft] { poll(guard, connect, attemptsLeft - 1); });
}

}  // namespace

void stageConnectScreenshotScene(ConnectController* connect) {
  if (connect == nullptr) return;
  QPointer<QObject> guard(connect);
  QTimer::singleShot(kPollMs, [guard, connect] { poll(guard, connect, kAttempts); });
}
