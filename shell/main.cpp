#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "HandleURL.h"
#include "WindowController.h"
#include "vxFolders.h"
#include "vxInformationOption.h"
#include "vxLog.h"

namespace {

// The program takes no options; the one argument it knows is a hub link,
// which the desktop passes when the user opens one.
QString linkArgument(const QStringList& arguments) {
  for (int i = 1; i < arguments.size(); i++) {
    if (!arguments[i].isEmpty()) return arguments[i];
  }
  return QString();
}

const char kUsage[] =
    "usage: vexlin [LINK]\n"
    "       vexlin --help | --version\n"
    "Opens the hubs window; a hub link (vxhub://host:port/...) is connected to,\n"
    "or handed to the copy of Vexlin that already runs.\n";

int quitPipe[2] = {-1, -1};

void askToQuit(int) {
  char byte = 'q';
  ssize_t written = write(quitPipe[1], &byte, 1);
  (void)written;  // the pipe holds one byte at least; more asks add nothing
}

// SIGTERM (a session that logs out) and SIGINT end the program the way the
// Quit item does, so that the settings, shared folders and queue are saved.
void quitOnTerminationSignals(QObject* owner) {
  if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    vxLog(vxLogLevel::error, "No pipe for termination signals: %s", strerror(errno));
    return;
  }
  QSocketNotifier* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char byte;
    while (read(quitPipe[0], &byte, 1) > 0) {
    }
    QApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = askToQuit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0)
    vxLog(vxLogLevel::error, "Cannot catch termination signals: %s", strerror(errno));
}

bool anyWindowVisible() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) return true;
  }
  return false;
}

}  // namespace

// Consulted only by the leak checker of a sanitizer build: the font
// configuration library that Qt loads keeps a few blocks until the process
// ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
  if (answeredInformationOption(argc, argv, "vexlin", kUsage)) return 0;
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
    QObject::connect(&controller, &WindowController::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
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
    quitOnTerminationSignals(&controller);
    status = app.exec();
    controller.applicationWillTerminate();
  }
  fflush(stdout);
  return status;
}
