#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// How a hub link reaches the running program: the desktop starts
// "vexlin <link>" for a vxhub link, and when a copy of the program already
// runs for the same user and data folder, the new one hands the link over a
// local socket and exits. An empty text asks the running copy to show its
// windows. The socket's name depends on the user and the data folder, so two
// profiles (different XDG_DATA_HOME) never meet.
class HandleURL : public QObject {
  Q_OBJECT

 public:
  using Receiver = std::function<void(const QString& link)>;

  // Links longer than this are no links and are not passed on.
  static constexpr int kMostLinkBytes = 8192;

  explicit HandleURL(QObject* parent = nullptr);
  ~HandleURL() override;

  // The local socket name for the current user and data folder.
  static QString serverName();
  // The second copy's side: true when a running copy took the link.
  static bool handToRunningInstance(const QString& link, int timeoutMs = 3000);

  // The first copy's side: from now on every link handed over goes to the
  // receiver. A socket left behind by a copy that died is replaced. False
  // when the socket cannot be made (the program then runs without it).
  bool listen(Receiver receiver);
  bool isListening() const;

 private:
  void acceptConnections();
  void readLink(QLocalSocket* socket);

  QLocalServer* server_;
  Receiver receiver_;
};
