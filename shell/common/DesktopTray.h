#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's system tray icon: its tooltip names the total upload and
// download rates, its menu offers "Show/Hide" and the Quit item, and it
// shows the desktop notifications (through the tray when the desktop has
// one that shows messages, else over D-Bus to the freedesktop notification
// service). Each kind of notification has its own setting.
class DesktopTray : public QObject {
  Q_OBJECT

 public:
  enum class Notice { PrivateMessage, DownloadFinished, Mention };

  static constexpr char kShowHideTitle[] = "Show/Hide";

  // quitItem: the menus' Quit item, shared (not owned). toggleWindows runs
  // for "Show/Hide" and for a click on the icon.
  DesktopTray(QAction* quitItem, std::function<void()> toggleWindows, QObject* parent = nullptr);
  ~DesktopTray() override;

  // Bytes per second, as the transfers window sampled them.
  void setRates(qint64 uploadBps, qint64 downloadBps);
  QString toolTip() const;
  QMenu* menu() const { return menu_; }
  QAction* showHideItem() const { return showHide_; }

  // Shows the notification unless its setting is off; whether it was shown.
  bool notify(Notice notice, const QString& title, const QString& text);
  static bool isEnabled(Notice notice);

  // Whether closing every window may leave the program running: only when
  // there is a tray to come back through.
  bool canKeepRunning() const;
  // Tests and the offscreen platform have no tray; they may pretend one.
  void assumeTrayAvailable(bool available) { assumeTray_ = available; }

 signals:
  // Every notification shown, whichever way it went to the desktop.
  void notified(const QString& title, const QString& text);

 private:
  bool sendOverDBus(const QString& title, const QString& text);

  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* showHide_;
  std::function<void()> toggleWindows_;
  bool assumeTray_ = false;
};
