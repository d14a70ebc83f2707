#include <cstdio>

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "HandleURL.h"
#include "ScreenshotGrabber.h"
#include "WindowController.h"
#include "vxFolders.h"

namespace {

// The program takes no options; the one argument it knows is a hub link,
// which the desktop passes when the user opens one.
QString linkArgument(const QStringList& arguments) {
  for (int i = 1; i < arguments.size(); i++) {
    if (!arguments[i].isEmpty()) return arguments[i];
  }
  return QString();
}

bool anyWindowVisible() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vexlin");
  QApplication::setDesktopFileName("vexlin");
  QString link = linkArgument(QApplication::arguments());

  // A copy already runs for this profile: it takes the link (or, without
  // one, shows its windows), and this copy leaves before it touches any
  // file of the profile, the log included.
  if (HandleURL::handToRunningInstance(link)) return 0;

  vxStartup();
  int status = 0;
  {
    WindowController controller;
    HandleURL links;
    links.listen([&controller](const QString& handed) {
      if (handed.isEmpty())
        controller.showHubs();
      else
        controller.handleStringURL(handed);
    });
    if (!anyWindowVisible()) controller.showHubs();
    if (!anyWindowVisible()) controller.showAbout();
    if (!link.isEmpty()) {
      QTimer::singleShot(0, &controller, [&controller, link] { controller.handleStringURL(link); });
    }
    ScreenshotGrabber::startWhenAsked(&controller);
    status = app.exec();
    controller.applicationWillTerminate();
  }
  fflush(stdout);
  return status;
}
