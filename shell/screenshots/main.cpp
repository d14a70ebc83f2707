// vexlin-screenshots FOLDER [LINK]: the desktop program with sample content
// staged in its windows, which it writes into FOLDER as PNG files (one per
// window and per menu) before it quits. A hub link, when given, opens a hub
// tab first, so that the hub windows are pictured logged in. For
// scripts/screenshots, which runs it with a fresh profile.

#include <cstdio>

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "ConnectScreenshotScene.h"
#include "FileBrowserScreenshotScene.h"
#include "SceneHooks.h"
#include "ScreenshotGrabber.h"
#include "SearchScreenshotScene.h"
#include "TransferScreenshotScene.h"
#include "WindowController.h"
#include "vxFolders.h"

namespace {

void installScenes() {
  sceneHooks.connectWindowMade = stageConnectScreenshotScene;
  sceneHooks.transfersWindowMade = stageTransferScreenshotScene;
  sceneHooks.fileBrowserMade = stageFileBrowserScreenshotScene;
  sceneHooks.firstSearchWindowMade = stageSearchScreenshotScene;
}

}  // namespace

// Consulted only by the leak checker of a sanitizer build: the font
// configuration library that Qt loads keeps a few blocks until the process
// ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vexlin");
  QApplication::setDesktopFileName("vexlin");
  QStringList arguments = QApplication::arguments();
  if (arguments.size() < 2 || arguments.size() > 3 || arguments[1].isEmpty()) {
    fprintf(stderr, "usage: vexlin-screenshots FOLDER [HUB-LINK]\n");
    return 2;
  }
  QString folder = arguments[1];
  QString link = arguments.size() > 2 ? arguments[2] : QString();

  installScenes();
  vxStartup();
  int status = 0;
  {
    WindowController controller;
    if (!link.isEmpty()) {
      QTimer::singleShot(0, &controller, [&controller, link] { controller.handleStringURL(link); });
    }
    (new ScreenshotGrabber(&controller, folder))->start();
    status = app.exec();
    controller.applicationWillTerminate();
  }
  fflush(stdout);
  return status;
}
