#include "HandleURL.h"

#include <cstdio>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "vxLog.h"

namespace {

const char kAcknowledgement[] = "ok\n";
// A peer that connects and says nothing is dropped after this long.
const int kReadTimeoutMs = 5000;

QByteArray homeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  struct passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The folder the profile lives in, as the folder table finds it.
QByteArray dataFolder() {
  const char* xdg = getenv("XDG_DATA_HOME");
  QByteArray folder =
      (xdg != nullptr && xdg[0] == '/') ? QByteArray(xdg) : homeFolder() + "/.local/share";
  return QDir::cleanPath(QString::fromLocal8Bit(folder)).toLocal8Bit();
}

}  // namespace

HandleURL::HandleURL(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  // Only our own user may hand us links.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &HandleURL::acceptConnections);
}

HandleURL::~HandleURL() { server_->close(); }

QString HandleURL::serverName() {
  QByteArray identity = QByteArray::number(static_cast<qulonglong>(getuid()));
  identity += '\0';
  identity += dataFolder();
  QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
  return QString("vexlin-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest.left(24)));
}

bool HandleURL::handToRunningInstance(const QString& link, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(serverName());
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray message = link.toUtf8();
  if (message.size() > kMostLinkBytes || message.contains('\n')) {
    vxLog(vxLogLevel::warning, "The link is too long or holds a line break; it is not passed on");
    message.clear();
  }
  message += '\n';
  socket.write(message);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  socket.disconnectFromServer();
  return answer == kAcknowledgement;
}

bool HandleURL::listen(Receiver receiver) {
  receiver_ = std::move(receiver);
  // Listening would replace the socket of a live copy, so ask first; a
  // socket file that nobody answers on is left from a copy that died.
  QLocalSocket probe;
  probe.connectToServer(serverName());
  if (probe.waitForConnected(1000)) {
    vxLog(vxLogLevel::warning, "Another copy of the program already takes links for this profile");
    return false;
  }
  QLocalServer::removeServer(serverName());
  if (server_->listen(serverName())) return true;
  vxLog(vxLogLevel::error, "Cannot take links from other copies: %s",
        qPrintable(server_->errorString()));
  return false;
}

bool HandleURL::isListening() const { return server_->isListening(); }

void HandleURL::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLink(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
    readLink(socket);
  }
}

void HandleURL::readLink(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    // Whatever runs past the limit without a line break is no link.
    if (socket->bytesAvailable() > kMostLinkBytes + 1) socket->abort();
    return;
  }
  QByteArray line = socket->readLine(kMostLinkBytes + 2);
  if (!line.endsWith('\n')) {
    socket->abort();
    return;
  }
  line.chop(1);
  socket->write(kAcknowledgement);
  socket->flush();
  socket->disconnectFromServer();
  // The receiver may run for a while (it connects to a hub); the other copy
  // has its answer already.
  if (receiver_) receiver_(QString::fromUtf8(line));
}
