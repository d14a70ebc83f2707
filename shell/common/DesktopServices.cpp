#include "DesktopServices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#ifdef VEXLIN_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

#include "vxLog.h"

QTimer* scheduleTimer(QObject* owner, int intervalMs, bool repeats, std::function<void()> fire,
                      bool precise) {
  QTimer* timer = new QTimer(owner);
  timer->setInterval(intervalMs);
  timer->setSingleShot(!repeats);
  timer->setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(fire));
  timer->start();
  return timer;
}

void invalidateTimer(QTimer*& timer) {
  if (timer == nullptr) return;
  timer->stop();
  // A timer may be invalidated from its own callback.
  timer->deleteLater();
  timer = nullptr;
}

void runSheet(QDialog* sheet, QWidget* window, std::function<void(int result)> done) {
  if (window != nullptr && sheet->parentWidget() == nullptr)
    sheet->setParent(window, sheet->windowFlags());
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose, false);
  QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done](int result) {
    if (done) done(result);
    sheet->deleteLater();
  });
  sheet->open();
}

void runAlertSheet(QWidget* window, const QString& title, const QString& text,
                   std::function<void()> done) {
  QMessageBox* alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window);
  // Text from the network must never be read as markup.
  alert->setTextFormat(Qt::PlainText);
  runSheet(alert, window, [done](int) {
    if (done) done();
  });
}

void chooseFolder(QWidget* window, const QString& title, const QString& startFolder,
                  std::function<void(const QString& folder)> done) {
  QFileDialog* panel = new QFileDialog(window, title, startFolder);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly, true);
  runSheet(panel, window, [panel, done](int result) {
    QStringList chosen = panel->selectedFiles();
    done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
  });
}

QString unwritableReason(const QString& folder) {
  if (folder.isEmpty()) return "No folder was given.";
  QString at = QDir::cleanPath(folder);
  QFileInfo info(at);
  while (!info.exists() && at != "/" && !at.isEmpty()) {
    at = info.absolutePath();
    info = QFileInfo(at);
  }
  if (!info.isDir()) return QString("\"%1\" is not a folder.").arg(at);
  if (access(QFile::encodeName(at).constData(), W_OK | X_OK) != 0)
    return QString::fromLocal8Bit(strerror(errno)) + ".";
  return QString();
}

void alertUnwritableFolder(QWidget* window, const QString& folder, const QString& reason) {
  runAlertSheet(window, "Folder Not Writable",
                QString("Files cannot be saved in \"%1\": %2").arg(folder, reason));
}

void chooseWritableFolder(QWidget* window, const QString& title, const QString& startFolder,
                          std::function<void(const QString& folder)> done) {
  chooseFolder(window, title, startFolder, [window, done](const QString& folder) {
    QString reason = folder.isEmpty() ? QString() : unwritableReason(folder);
    if (reason.isEmpty()) {
      done(folder);
      return;
    }
    alertUnwritableFolder(window, folder, reason);
    done(QString());
  });
}

namespace {

std::function<bool(const QUrl&)>& urlOpener() {
  static std::function<bool(const QUrl&)> opener;
  return opener;
}

bool openUrl(const QUrl& url) {
  return urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url);
}

}  // namespace

void setUrlOpener(std::function<bool(const QUrl& url)> opener) { urlOpener() = std::move(opener); }

bool openFileWithApplication(const QString& path) {
  bool opened = openUrl(QUrl::fromLocalFile(path));
  if (!opened)
    vxLog(vxLogLevel::error, "Could not open file: %s", QFile::encodeName(path).constData());
  return opened;
}

bool openURLInBrowser(const QUrl& url) {
  bool opened = openUrl(url);
  if (!opened) vxLog(vxLogLevel::error, "Could not open URL: %s", url.toEncoded().constData());
  return opened;
}

namespace {

bool showItemsOverDBus(const QString& path) {
#ifdef VEXLIN_HAVE_QTDBUS
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = "org.freedesktop.FileManager1";
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (!bus.interface()->isServiceRegistered(service).value()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1",
                                                     service, "ShowItems");
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  return bus.send(call);
#else
  (void)path;
  return false;
#endif
}

}  // namespace

bool revealFile(const QString& path) {
  if (showItemsOverDBus(path)) return true;
  return openFileWithApplication(QFileInfo(path).absolutePath());
}

namespace {

// Copies one regular file's bytes into a new file that must not exist yet.
bool copyFileContents(const char* from, const char* to) {
  int in = open(from, O_RDONLY);
  if (in < 0) return false;
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return false;
  }
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL, info.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else
        done += w;
    }
    if (!ok) break;
  }
  if (ok && fsync(out) != 0) ok = false;
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok && unlink(to) != 0) vxLog(vxLogLevel::error, "Could not remove partial copy: %s", to);
  return ok;
}

// Refuses an existing target atomically where the file system can;
// elsewhere the check before the call has to do.
bool renameWithoutReplacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return rename(from, to) == 0;
}

}  // namespace

bool moveFileToFolder(const QString& sourceFolder, const QString& fileName,
                      const QString& destinationFolder) {
  QByteArray from = QFile::encodeName(sourceFolder + "/" + fileName);
  QByteArray to = QFile::encodeName(destinationFolder + "/" + fileName);
  struct stat existing;
  if (lstat(to.constData(), &existing) == 0) {
    vxLog(vxLogLevel::warning, "Move refused, target exists: %s", to.constData());
    return false;
  }
  if (renameWithoutReplacing(from.constData(), to.constData())) return true;
  if (errno != EXDEV) {
    vxLog(vxLogLevel::error, "Move failed (%s): %s", strerror(errno), from.constData());
    return false;
  }
  if (!copyFileContents(from.constData(), to.constData())) {
    vxLog(vxLogLevel::error, "Move failed, could not copy: %s", from.constData());
    return false;
  }
  if (unlink(from.constData()) != 0) {
    vxLog(vxLogLevel::warning, "Moved by copy, but could not remove: %s", from.constData());
  }
  return true;
}

QPoint mousePosition() { return QCursor::pos(); }

bool applicationIsActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

QRect mainScreenFrame() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
}

bool isReturnKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

bool isDeleteKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
}
