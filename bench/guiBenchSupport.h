#pragma once

// The setting a desktop benchmark runs in: the offscreen platform, a scratch
// data folder, the program's globals, and figures that go to the original
// standard output while the log lines go to a file in the scratch folder.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <QTemporaryDir>
#include <QtGlobal>

#include "MACGlobals.h"
#include "MACToolbarDataSource.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxSettingsKeys.h"

namespace guibench {

// Before the QApplication: the offscreen platform and data in the scratch
// folder. The log lines of windows, queues and logins go to standard output;
// they are sent to a file there, and the returned descriptor is the original
// standard output for the figures.
inline int enterScratch(const QTemporaryDir& data) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
  int console = dup(1);
  if (console < 0) perror("dup");
  if (freopen((data.path() + "/Log.txt").toLocal8Bit().constData(), "w", stdout) == nullptr)
    perror("freopen");
  return console;
}

// After the QApplication: folders, passive-mode settings, images and the
// toolbar items, as the program sets them up.
inline void loadGlobals() {
  buildFolderTable();
  vxPrefs = new kovPreferences(settingsFile, nullptr);
  vxPrefs->setBool(vxSettings::ActiveMode, false);
  loadGlobalImages();
  MACToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
}

inline void releaseGlobals() {
  MACToolbarDataSource::cleanupGlobals();
  releaseGlobalImages();
  delete vxPrefs;
  vxPrefs = nullptr;
  releaseFolderTable();
}

// Runs the benchmarks the command line names, reporting to console.
inline void runBenchmarks(int console, int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  std::ofstream figures("/dev/fd/" + std::to_string(console));
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&figures);
  reporter.SetErrorStream(&figures);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace guibench
