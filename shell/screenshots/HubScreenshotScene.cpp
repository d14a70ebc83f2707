/*
 * Polls the visible hub tab until it is logged in with a user list, then plays a short public and
 * private chat through the handlers that take typed messages. One repeating timer drives it, and
 * either success or a timeout stops that timer and calls done. The timer is a child of the hub
 * controller, so if that goes first, done is not called; ScreenshotGrabber keeps a timer of its
 * own for such a case.
 */
#include "HubScreenshotScene.h"

#include <memory>

#include <QElapsedTimer>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include "ChatView.h"
#include "HubController.h"
#include "HubTab.h"
#include "HubView.h"
#include "NickListTableSource.h"
#include "PrivateMessageController.h"
#include "WinLatinStrings.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "vxHubConnection.h"

namespace {

constexpr int kPollMs = 50;
// The link that opens the hub tab is handled just after the windows open.
constexpr int kNoTabGiveUpMs = 1000;
// Counted from the start of the scene, not from the moment the tab opens: a tab that appears after
// 900 ms has about 7100 ms left to log in.
constexpr int kLoginGiveUpMs = 8000;

// Another user of the tab than ourselves, or "" when we are alone.
QByteArray someoneElse(HubTab* tab, int* row) {
  kovLinkedList* rows = tab->nickListSource()->getLinkedList();
  const char* own = tab->dHubConnection()->getNick();
  int index = 0;
  for (kovLinkedList::Node* node = rows->firstNode(); node != rows->sentinel();
       node = node->next, index++) {
    const char* nick = static_cast<kovDatum*>(node->value)->column(0);
    // Compares the text of the nicks, not the pointers.
    if (QByteArray(nick) == own) continue;
    *row = index;
    return QByteArray(nick);
  }
  return QByteArray();
}

void stage(HubTab* tab, PrivateMessageController* messages) {
  tab->chatViewMessageEntered(tab->view()->chatView(),
                              "Hello everyone! Is anyone sharing field recordings?");
  // Stays -1 when someoneElse finds nobody, which skips the row selection below; the private chat
  // then uses a made-up partner.
  int row = -1;
  QByteArray partner = someoneElse(tab, &row);
  if (partner.isEmpty()) partner = "friend";
  if (row >= 0) tab->view()->getUserView()->selectRow(row);
  if (messages == nullptr) return;
  vxHubConnection* hub = tab->dHubConnection();
  QByteArray line = "<" + partner + "> Hi! I saw your share. Is the live set complete?";
  // The partner's line is posted first because it opens the conversation; the reply needs the view
  // that chatViewFor then looks up.
  messages->postMessage(line.constData(), partner.constData(), hub);
  if (ChatView* view = messages->chatViewFor(hub, partner.constData()))
    messages->chatViewMessageEntered(view, "Yes, all 14 tracks. Help yourself.");
}

}  // namespace

void stageHubScreenshotScene(HubController* hubs, PrivateMessageController* messages,
                             std::function<void()> done) {
  QPointer<HubController> watched(hubs);
  QPointer<PrivateMessageController> conversations(messages);
  QTimer* poll = new QTimer(hubs);
  // Shared, because the lambda outlives this function and holds its own copy of each captured
  // variable.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    // Looked up afresh on each tick, as the visible tab can change or close between ticks. If it
    // closes after the first second, the shorter limit applies at once and the scene gives up.
    HubTab* tab = watched != nullptr ? watched->visibleHubConnection() : nullptr;
    // Logged in, and the hub's user list has arrived.
    bool loggedIn = tab != nullptr && tab->isConnected() &&
                    tab->isOnline(tab->dHubConnection()->getNick()) &&
                    tab->nickListSource()->rowCount() > 1;
    bool waited = clock->elapsed() >= (tab != nullptr ? kLoginGiveUpMs : kNoTabGiveUpMs);
    if (!loggedIn && !waited) return;
    if (loggedIn) stage(tab, conversations);
    // Stopped before done runs, so that no further tick can stage the scene or report twice.
    // Deletion is deferred because this code runs inside the timer's own signal.
    poll->stop();
    poll->deleteLater();
    if (done) done();
  });
  poll->start(kPollMs);
}
