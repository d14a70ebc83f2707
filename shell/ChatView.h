#pragma once

#include <QString>
#include <QWidget>

class ChatView;
class QLineEdit;
class QPlainTextEdit;
class vxHubConnection;

// Receives the lines typed into a chat view.
class ChatViewHandler {
 public:
  virtual ~ChatViewHandler() = default;
  virtual void chatViewMessageEntered(ChatView* view, const QString& text) = 0;
};

// A read-only transcript above a one-line input field. Everything shown is
// plain text: a line from the network that holds markup shows its
// characters. Used by every hub tab and by every private conversation.
class ChatView : public QWidget {
  Q_OBJECT

 public:
  // inset: the margin around the transcript and the field (0 in a hub tab,
  // 14 in a private tab).
  explicit ChatView(int inset, QWidget* parent = nullptr);
  ~ChatView() override;

  // Appends a line (Latin-1 bytes, or text) at the end and scrolls there.
  void postMessage(const char* text);
  void postMessage(const QString& text);
  // The sender is not shown separately: the line already names it.
  void postMessage(const char* text, const char* from) { postMessage(text); }

  // Return in the input field sends its text here (not owned).
  void setTarget(ChatViewHandler* target) { target_ = target; }
  ChatViewHandler* target() const { return target_; }

  // For a private conversation: the hub connection it belongs to, and that
  // connection's serial, which stays valid to compare after the connection
  // itself is gone (see macHubConnection::serial).
  void setConnection(vxHubConnection* connection, quint64 serial);
  vxHubConnection* getConnection() const { return connection_; }
  quint64 connectionSerial() const { return connectionSerial_; }
  // The partner's nick, copied; null when none was set.
  void setRemoteUser(const char* nick);
  const char* getRemoteUser() const { return remoteUser_; }

  QPlainTextEdit* transcript() const { return txtRead; }
  QLineEdit* inputField() const { return txtWrite; }
  // The transcript as plain text, one line per posted message.
  QString transcriptText() const;

 private:
  void sendTypedLine();

  QLineEdit* txtWrite;
  QPlainTextEdit* txtRead;
  vxHubConnection* connection_ = nullptr;
  quint64 connectionSerial_ = 0;
  char* remoteUser_ = nullptr;
  ChatViewHandler* target_ = nullptr;
};
