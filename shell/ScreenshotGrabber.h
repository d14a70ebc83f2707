#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QWidget;

class WindowController;

// For scripts/screenshots: when VEXLIN_SCREENSHOT_DIR names a folder, the
// program opens every window its controllers have, writes a PNG of each
// (and of each menu) into that folder and quits.
class ScreenshotGrabber : public QObject {
  Q_OBJECT

 public:
  // Does nothing unless the variable is set.
  static void startWhenAsked(WindowController* controller);

  ScreenshotGrabber(WindowController* controller, const QString& folder);

  // Shows the windows and stages the hub scene; once it is staged (or given
  // up), grabs them a moment later and quits.
  void start();
  // A file name for a window: its object name or title, safe for any file
  // system.
  static QString fileNameFor(const QString& name);

 private:
  void grabAll();
  void grabMenus();
  void save(QWidget* widget, const QString& name);

  WindowController* controller_;
  QString folder_;
  QSet<QString> used_;
  bool grabbing_ = false;
};
