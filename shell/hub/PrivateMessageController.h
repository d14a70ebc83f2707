#pragma once

#include <QMainWindow>
#include <QObject>
#include <QString>

#include "ChatView.h"

class HubController;
class QTabWidget;
class QToolButton;
class QWidget;
class kovHashTable;
class vxHubConnection;

// The private messages window: one tab per (hub connection, nick), each a
// ChatView bound to its hub connection. Tabs outlive their hub tab; typing
// in one whose hub tab is gone says so and sends nothing.
class PrivateMessageController : public QObject, public ChatViewHandler {
  Q_OBJECT

 public:
  // More tabs than this and a message from a new partner is dropped.
  static constexpr int kMaxTabs = 17;
  static constexpr char kWindowPrefix[] = "privateMessageWindowSize";
  static constexpr char kNotConnectedLine[] =
      "<Vexlin> You are no longer connected to the hub this user was on.";

  // The hubs window answers whether a conversation's hub tab is still open
  // (not owned; it must outlive this controller or be null, and then every
  // conversation counts as cut off).
  explicit PrivateMessageController(HubController* hubs, QObject* parent = nullptr);
  ~PrivateMessageController() override;

  // privateMessage:from:onHub: — text (Latin-1, the line as the sender wrote
  // it) or null to open and select the conversation; the hub connection
  // must belong to an open hub tab at the time of the call.
  void postMessage(const char* text, const char* nick, vxHubConnection* hub);
  void chatViewMessageEntered(ChatView* view, const QString& text) override;

  void closeSelectedTab();
  void show();
  QWidget* getWindow() const { return winPrivateMessages; }
  QTabWidget* tabView() const { return tbsMessages; }
  QToolButton* closeTabButton() const { return cmdCloseSelectedTab; }
  // The conversation for a nick on a hub tab, or null.
  ChatView* chatViewFor(vxHubConnection* hub, const char* nick);
  bool validateMenuItem(const QString& title);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  kovHashTable* conversationsOf(quint64 serial);
  ChatView* openTab(quint64 serial, vxHubConnection* hub, const char* nick);
  void updateCloseButtonImage();
  void logSentLine(ChatView* view, const char* line);

  QToolButton* cmdCloseSelectedTab;
  HubController* hubController;
  QTabWidget* tbsMessages;
  QMainWindow* winPrivateMessages;
  // Hub tab serial (as text) -> (nick -> ChatView).
  kovHashTable* hubSet;
};
