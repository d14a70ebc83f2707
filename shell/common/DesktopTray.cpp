#include "DesktopTray.h"

#include <cstdio>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#ifdef VEXLIN_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

#include "ShellGlobals.h"
#include "kovAlloc.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "vxLog.h"
#include "vxSettingsKeys.h"

namespace {

constexpr int kNoticeMs = 6000;

QString rateText(qint64 bps) {
  char* text = formatByteRate(static_cast<double>(bps));
  QString shown = QString::fromLatin1(text);
  kovFree(text);
  return shown;
}

const vxSettings::BoolSetting& settingOf(DesktopTray::Notice notice) {
  switch (notice) {
    case DesktopTray::Notice::PrivateMessage:
      return vxSettings::notifyPrivateMessageSetting;
    case DesktopTray::Notice::DownloadFinished:
      return vxSettings::notifyDownloadFinishedSetting;
    case DesktopTray::Notice::Mention:
      break;
  }
  return vxSettings::notifyMentionSetting;
}

}  // namespace

DesktopTray::DesktopTray(QAction* quitItem, std::function<void()> toggleWindows, QObject* parent)
    : QObject(parent),
      icon_(new QSystemTrayIcon(this)),
      menu_(new QMenu),
      showHide_(new QAction(kShowHideTitle, this)),
      toggleWindows_(std::move(toggleWindows)) {
  menu_->setObjectName("mnuTray");
  showHide_->setObjectName("trayShowHide");
  menu_->addAction(showHide_);
  menu_->addSeparator();
  if (quitItem != nullptr) menu_->addAction(quitItem);
  connect(showHide_, &QAction::triggered, this, [this] {
    if (toggleWindows_) toggleWindows_();
  });
  icon_->setObjectName("trayIcon");
  icon_->setIcon(namedImage("vexlin"));
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger && toggleWindows_) toggleWindows_();
  });
  setRates(0, 0);
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

DesktopTray::~DesktopTray() {
  icon_->hide();
  delete menu_;
}

void DesktopTray::setRates(qint64 uploadBps, qint64 downloadBps) {
  icon_->setToolTip(
      QString("Vexlin\nUp: %1\nDown: %2").arg(rateText(uploadBps), rateText(downloadBps)));
}

QString DesktopTray::toolTip() const { return icon_->toolTip(); }

bool DesktopTray::isEnabled(Notice notice) { return vxPrefs->getBool(settingOf(notice)); }

bool DesktopTray::canKeepRunning() const {
  return assumeTray_ || QSystemTrayIcon::isSystemTrayAvailable();
}

bool DesktopTray::notify(Notice notice, const QString& title, const QString& text) {
  if (!isEnabled(notice)) return false;
  if (icon_->isVisible() && QSystemTrayIcon::supportsMessages())
    icon_->showMessage(title, text, namedImage("vexlin"), kNoticeMs);
  else if (!sendOverDBus(title, text))
    vxLog(vxLogLevel::info, "Notification: %s: %s", qPrintable(title), qPrintable(text));
  emit notified(title, text);
  return true;
}

// The freedesktop notification service, without waiting for its answer.
bool DesktopTray::sendOverDBus(const QString& title, const QString& text) {
#ifdef VEXLIN_HAVE_QTDBUS
  const QString service = "org.freedesktop.Notifications";
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  if (!bus.interface()->isServiceRegistered(service).value()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(service, "/org/freedesktop/Notifications", service, "Notify");
  call << QString("Vexlin") << 0u << QString("vexlin") << title << text << QStringList()
       << QVariantMap() << kNoticeMs;
  return bus.send(call);
#else
  (void)title;
  (void)text;
  return false;
#endif
}
