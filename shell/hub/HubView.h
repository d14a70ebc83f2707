#pragma once

#include <QSplitter>

class ChatView;
class ChatViewHandler;
class QLineEdit;
class QTableView;
class HubTab;

// The content of one hub tab: the public chat on the left and the user list
// on the right. When the tab grows, the chat takes the extra room; the user
// list keeps its width at the right edge.
class HubView : public QSplitter {
  Q_OBJECT

 public:
  // The user list's width; its columns scroll sideways within it.
  static constexpr int kUserListWidth = 160;

  explicit HubView(QWidget* parent = nullptr);

  void postMessage(const char* text);
  void postMessage(const char* text, const char* from) { postMessage(text); }
  // Also the chat view's target.
  void setTarget(ChatViewHandler* target);
  ChatView* chatView() const { return chatView_; }
  QTableView* getUserView() const { return userView_; }
  // Above the user list: narrows it to the nicks holding the text.
  QLineEdit* userFilterField() const { return userFilter_; }
  void setHubTab(HubTab* tab) { tab_ = tab; }
  HubTab* hubTab() const { return tab_; }

 private:
  ChatView* chatView_;
  QTableView* userView_;
  QLineEdit* userFilter_;
  HubTab* tab_ = nullptr;
};
