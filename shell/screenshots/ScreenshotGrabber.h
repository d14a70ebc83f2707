#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QWidget;

class WindowController;

// For vexlin-screenshots: opens every window the main controller has,
// writes a PNG of each (and of each menu) into a folder and quits.
class ScreenshotGrabber : public QObject {
  Q_OBJECT

 public:
  // A child of the controller; the folder is made when missing.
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
