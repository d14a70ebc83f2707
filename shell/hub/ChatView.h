#pragma once

#include <QString>
#include <QStringList>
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
  // A click, or a double click, on a word of the transcript: the texts it
  // may name as a nick, most likely first (see nickCandidates).
  virtual void chatViewNickClicked(ChatView* view, const QStringList& candidates) {}
  virtual void chatViewNickDoubleClicked(ChatView* view, const QStringList& candidates) {}
};

// A read-only transcript above a one-line input field. Everything shown is
// plain text: a line from the network that holds markup shows its
// characters. Used by every hub tab and by every private conversation.
//
// Lines start with the time they arrived while "ChatTimestamps" is on; a
// line that names our nick is highlighted; the transcript keeps the last
// kMaxLines lines, so that a day on a busy hub costs bounded memory.
class ChatView : public QWidget {
  Q_OBJECT

 public:
  // inset: the margin around the transcript and the field (0 in a hub tab,
  // 14 in a private tab).
  static constexpr int kMaxLines = 5000;

  explicit ChatView(int inset, QWidget* parent = nullptr);
  ~ChatView() override;

  // Appends a line (Latin-1 bytes, or text) at the end and scrolls there;
  // whether it names our nick (and so was highlighted).
  bool postMessage(const char* text);
  bool postMessage(const QString& text);
  // The sender is not shown separately: the line already names it.
  void postMessage(const char* text, const char* from) { postMessage(text); }

  // Return in the input field sends its text here (not owned).
  void setTarget(ChatViewHandler* target) { target_ = target; }
  ChatViewHandler* target() const { return target_; }

  // For a private conversation: the hub connection it belongs to, and that
  // connection's serial, which stays valid to compare after the connection
  // itself is gone (see HubTab::serial).
  void setConnection(vxHubConnection* connection, quint64 serial);
  vxHubConnection* getConnection() const { return connection_; }
  quint64 connectionSerial() const { return connectionSerial_; }
  // The partner's nick, copied; null when none was set.
  void setRemoteUser(const char* nick);
  const char* getRemoteUser() const { return remoteUser_; }

  // The nick whose mentions are highlighted; empty for none.
  void setOwnNick(const QString& nick) { ownNick_ = nick; }
  const QString& ownNick() const { return ownNick_; }
  // Whether a chat line ("<sender> text", or "* sender text") names the nick
  // in its text as a word of its own, ignoring case; our own lines never do.
  static bool mentionsNick(const QString& line, const QString& nick);
  // The word of the line around the column, and that word without the
  // brackets and punctuation that chat puts around a nick ("<bob>",
  // "bob:"), as the nicks it may be; empty between words.
  static QStringList nickCandidates(const QString& line, int column);
  // Whether the transcript's line (block) was highlighted as a mention.
  bool isHighlighted(int line) const;

  QPlainTextEdit* transcript() const { return txtRead; }
  QLineEdit* inputField() const { return txtWrite; }
  // The transcript as plain text, one line per posted message.
  QString transcriptText() const;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sendTypedLine();
  void highlightLastLine();
  QStringList candidatesAt(const QPoint& position) const;

  QLineEdit* txtWrite;
  QPlainTextEdit* txtRead;
  vxHubConnection* connection_ = nullptr;
  quint64 connectionSerial_ = 0;
  char* remoteUser_ = nullptr;
  ChatViewHandler* target_ = nullptr;
  QString ownNick_;
};
