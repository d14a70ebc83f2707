#include <QApplication>
#include <QMainWindow>

#include "MACGlobals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vexlin");
  loadGlobalImages();
  QMainWindow window;
  window.setWindowTitle("Vexlin");
  window.setWindowIcon(namedImage("vexlin"));
  window.show();
  int status = app.exec();
  releaseGlobalImages();
  return status;
}
