/*
 * Keeps the private conversations in one window, a tab for each pair of hub tab serial and nick.
 * hubSet leads from the serial to an inner table, and that from the nick to the ChatView; a view
 * in a table also has its tab in tbsMessages, so opening and closing change both. Incoming lines
 * enter through postMessage(), which finds or opens the view. Typed lines come back from the view
 * through chatViewMessageEntered(), which looks the hub connection up again by its serial instead
 * of keeping to a pointer.
 */
#include "PrivateMessageController.h"

#include <cstdio>
#include <ctime>

#include <QEvent>
#include <QMainWindow>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include "HubController.h"
#include "HubTab.h"
#include "ShellGlobals.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovHashTable.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxChatLog.h"
#include "vxHubConnection.h"
#include "vxLog.h"
#include "vxSettingsKeys.h"
#include "vxUser.h"

namespace {

constexpr int kTableBuckets = 64;
constexpr int kChatInset = 14;

// The tables take text keys, so a serial becomes its decimal digits: 12 gives "12".
QByteArray keyOf(quint64 serial) { return QByteArray::number(serial); }

// Qt reads a single & in a tab's text as the mark of a shortcut letter, so the nick "R&D" is
// passed as "R&&D" and shows as "R&D".
QString literalTabText(const char* nick) { return stringWithWindows1252(nick).replace('&', "&&"); }

}  // namespace

PrivateMessageController::PrivateMessageController(HubController* hubs, QObject* parent)
    : QObject(parent), hubController(hubs), hubSet(new kovHashTable(kTableBuckets)) {
  // A main window, so that the menus show in it as in the others.
  winPrivateMessages = new QMainWindow;
  winPrivateMessages->setObjectName("winPrivateMessages");
  winPrivateMessages->setWindowTitle("Private Messages");
  winPrivateMessages->setWindowIcon(namedImage("vexlin"));
  winPrivateMessages->resize(520, 380);
  winPrivateMessages->setMinimumSize(300, 200);
  tbsMessages = new QTabWidget;
  tbsMessages->setObjectName("tbsMessages");
  tbsMessages->setDocumentMode(true);
  tbsMessages->setUsesScrollButtons(true);
  cmdCloseSelectedTab = new QToolButton;
  cmdCloseSelectedTab->setObjectName("cmdCloseSelectedTab");
  cmdCloseSelectedTab->setAutoRaise(true);
  cmdCloseSelectedTab->setToolTip("Close this conversation");
  tbsMessages->setCornerWidget(cmdCloseSelectedTab, Qt::TopRightCorner);
  QObject::connect(cmdCloseSelectedTab, &QToolButton::clicked, this,
                   [this] { closeSelectedTab(); });
  winPrivateMessages->setCentralWidget(tbsMessages);
  // With no saved frame the window keeps the 520 by 380 set above.
  if (hasSavedWindowFrame(kWindowPrefix)) restoreWindowFrame(winPrivateMessages, kWindowPrefix);
  winPrivateMessages->installEventFilter(this);
  updateCloseButtonImage();
}

PrivateMessageController::~PrivateMessageController() {
  // Deleting a window can still send it events; with the filter gone they no longer reach
  // eventFilter(), which uses the window and its close button.
  winPrivateMessages->removeEventFilter(this);
  // The views belong to the window; only the tables go here.
  for (void* value : kovValues(hubSet)) delete static_cast<kovHashTable*>(value);
  delete hubSet;
  hubSet = nullptr;
  // Takes the tab widget, the close button and the open chat views with it, as their parent.
  delete winPrivateMessages;
}

// Makes the inner table on first use. It stays in hubSet when its last conversation closes and is
// freed by the destructor.
kovHashTable* PrivateMessageController::conversationsOf(quint64 serial) {
  QByteArray key = keyOf(serial);
  if (hubSet->contains(key.constData()))
    return static_cast<kovHashTable*>(hubSet->get(key.constData()));
  kovHashTable* table = new kovHashTable(kTableBuckets);
  hubSet->put(key.constData(), table);
  return table;
}

// A pure lookup: unlike conversationsOf() it makes no table. Serial 0 means that the hub has no
// tab, since tabs are numbered from 1.
ChatView* PrivateMessageController::chatViewFor(vxHubConnection* hub, const char* nick) {
  quint64 serial = hubController != nullptr ? hubController->serialOf(hub) : 0;
  if (serial == 0 || nick == nullptr) return nullptr;
  QByteArray key = keyOf(serial);
  if (!hubSet->contains(key.constData())) return nullptr;
  kovHashTable* table = static_cast<kovHashTable*>(hubSet->get(key.constData()));
  return table->contains(nick) ? static_cast<ChatView*>(table->get(nick)) : nullptr;
}

// Builds the view and its tab but does not enter it in the tables; postMessage() does that right
// after.
ChatView* PrivateMessageController::openTab(quint64 serial, vxHubConnection* hub,
                                            const char* nick) {
  ChatView* view = new ChatView(kChatInset);
  view->setTarget(this);
  view->setConnection(hub, serial);
  view->setRemoteUser(nick);
  tbsMessages->addTab(view, literalTabText(nick));
  return view;
}

void PrivateMessageController::postMessage(const char* text, const char* nick,
                                           vxHubConnection* hub) {
  kovAssert(nick != NULL && hub != NULL);
  quint64 serial = hubController != nullptr ? hubController->serialOf(hub) : 0;
  kovHashTable* conversations = conversationsOf(serial);
  ChatView* view =
      conversations->contains(nick) ? static_cast<ChatView*>(conversations->get(nick)) : nullptr;
  if (view == nullptr) {
    // The limit holds for new partners, also when a conversation is opened by hand: with 17 tabs
    // open an 18th is refused, while the 17 go on receiving lines.
    if (tbsMessages->count() >= kMaxTabs) {
      vxLog(vxLogLevel::warning,
            "Warning dropped a private message because too many tabs were open. "
            "Message follows\n%s%s%s%s%s",
            nick != nullptr ? "<" : "", nick != nullptr ? nick : "", nick != nullptr ? ">" : "",
            text != nullptr ? " " : "", text != nullptr ? text : "");
      return;
    }
    view = openTab(serial, hub, nick);
    // An incoming line leaves the selected tab alone, so that it does not pull the user out of
    // another conversation.
    if (text == nullptr) tbsMessages->setCurrentWidget(view);
    conversations->put(nick, view);
  } else if (text == nullptr) {
    tbsMessages->setCurrentWidget(view);
  }
  if (text != nullptr) view->postMessage(text);
  // A window already on screen or minimized is left as it is: a new line neither raises it nor
  // takes the focus.
  if (!winPrivateMessages->isVisible() && !winPrivateMessages->isMinimized()) show();
}

void PrivateMessageController::chatViewMessageEntered(ChatView* view, const QString& text) {
  vxHubConnection* hub = hubController != nullptr
                             ? hubController->hubConnectionWithSerial(view->connectionSerial())
                             : nullptr;
  if (hub == nullptr) {
    view->postMessage(QString(kNotConnectedLine));
    return;
  }
  // The hub's text is Windows-1252, so the line is converted once, and the same bytes are sent,
  // shown and logged.
  WinLatinBytes line = lossyWindows1252(text);
  // getOwnUser() hands over an object that is deleted at the end of this method.
  vxUser* own = hub->getOwnUser();
  hub->sendPrivateMessage(view->getRemoteUser(), line);
  kovOwned<char> shown(concat("<", own->getNick(), "> ", line));
  view->postMessage(shown.get());
  logSentLine(view, shown);
  delete own;
}

// Private lines are not repeated back by the hub; the log takes them as they
// leave, under the name of the hub tab they left through.
void PrivateMessageController::logSentLine(ChatView* view, const char* line) {
  // Matches by serial, since two tabs may bear the same name. If no tab matches, nothing is
  // logged.
  for (HubTab* tab : hubController->hubTabs()) {
    if (tab->serial() == view->connectionSerial()) {
      logPrivateLine(tab->name(), view->getRemoteUser(), line, time(nullptr));
      return;
    }
  }
}

void PrivateMessageController::closeSelectedTab() {
  ChatView* view = qobject_cast<ChatView*>(tbsMessages->currentWidget());
  if (view == nullptr) return;
  // The table that holds this very view under the tab's nick.
  for (void* value : kovValues(hubSet)) {
    kovHashTable* conversations = static_cast<kovHashTable*>(value);
    const char* nick = view->getRemoteUser();
    // The same nick may have a conversation on another hub, so the view itself is compared too,
    // and the other hub's entry stays.
    if (nick != nullptr && conversations->contains(nick) && conversations->get(nick) == view) {
      conversations->remove(nick);
      break;
    }
  }
  // removeTab() takes the page out without deleting it, hence the delete after it. The table entry
  // went first, while the view could still tell its nick.
  tbsMessages->removeTab(tbsMessages->indexOf(view));
  delete view;
  // Closing raises the Close event, on which eventFilter() saves the frame.
  if (tbsMessages->count() == 0) winPrivateMessages->close();
}

void PrivateMessageController::show() {
  winPrivateMessages->show();
  winPrivateMessages->raise();
  winPrivateMessages->activateWindow();
}

bool PrivateMessageController::validateMenuItem(const QString& title) {
  if (title == HubController::kCloseTabTitle) return tbsMessages->count() > 0;
  return false;
}

void PrivateMessageController::updateCloseButtonImage() {
  showCloseTabImage(cmdCloseSelectedTab, winPrivateMessages->isActiveWindow());
}

bool PrivateMessageController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == winPrivateMessages) {
    switch (event->type()) {
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        updateCloseButtonImage();
        break;
      case QEvent::Close:
        saveWindowFrame(winPrivateMessages, kWindowPrefix);
        break;
      default:
        break;
    }
  }
  // The events are only watched; the base class lets them go on to the window.
  return QObject::eventFilter(watched, event);
}
