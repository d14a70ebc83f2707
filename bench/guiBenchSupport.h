#pragma once

// The setting a desktop benchmark runs in: the offscreen platform, a scratch
// data folder, the program's globals, and figures that go to the original
// standard output while the log lines go to a file in the scratch folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include "ShellGlobals.h"
#include "ToolbarDataSource.h"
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
  ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
}

inline void releaseGlobals() {
  ToolbarDataSource::cleanupGlobals();
  releaseGlobalImages();
  delete vxPrefs;
  vxPrefs = nullptr;
  releaseFolderTable();
}

// An output stream onto a descriptor. Reopening "/dev/fd/N" instead would
// open a redirected standard output's file afresh, truncated and at offset 0,
// over what was written before; writing to the descriptor itself shares the
// caller's file offset.
class DescriptorStreamBuf : public std::streambuf {
 public:
  explicit DescriptorStreamBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::streamsize done = 0;
    while (done < count) {
      ssize_t wrote = write(fd_, data + done, static_cast<size_t>(count - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += wrote;
    }
    return done;
  }

 private:
  int fd_;
};

// Runs the benchmarks the command line names, reporting to console.
inline void runBenchmarks(int console, int* argc, char** argv) {
  benchmark::Initialize(argc, argv);
  DescriptorStreamBuf buffer(console);
  std::ostream figures(&buffer);
  // Colour only on a terminal, so that figures sent to a file stay plain.
  benchmark::ConsoleReporter reporter(isatty(console) == 1
                                          ? benchmark::ConsoleReporter::OO_Defaults
                                          : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&figures);
  reporter.SetErrorStream(&figures);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

// The event loop's longest pause while running: a timer due every
// intervalMs notes the longest gap between its calls.
class StallProbe {
 public:
  explicit StallProbe(int intervalMs) {
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      longest = std::max(longest, sinceLast.nsecsElapsed() / 1e6);
      sinceLast.start();
    });
  }
  void start() {
    longest = 0;
    sinceLast.start();
    timer.start();
  }
  void stop() { timer.stop(); }
  double longestMs() const { return longest; }

 private:
  QTimer timer;
  QElapsedTimer sinceLast;
  double longest = 0;
};

}  // namespace guibench
