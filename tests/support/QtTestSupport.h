#pragma once

// Support for the desktop tests: one QApplication for the whole test
// program, the process-wide images and toolbar items loaded once before the
// first test (so that the per-test leak check does not count them), and a
// fixture that gives each test its own folder table and settings store.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include "ShellGlobals.h"
#include "ToolbarDataSource.h"
#include "kovPreferences.h"
#include "vxFolders.h"
#include "vxHubAddress.h"

// Assertion reports go to standard output (the log); death tests read the
// dying process's standard error, so the statement sends one to the other.
inline void reportAssertionsOnStderr() {
  fflush(stdout);
  dup2(2, 1);
}
#define EXPECT_ASSERTION(statement, regex) \
  EXPECT_DEATH((reportAssertionsOnStderr(), statement), regex)

// Runs the event loop (and so every timer and socket notifier) until done()
// holds, for at most timeoutMs; answers done() at the end.
// A hub address as the connect window reads what is typed; an address the
// test got wrong fails the test.
inline vxHubAddress typedHubAddress(const std::string& text) {
  vxHubAddress address;
  EXPECT_TRUE(vxHubAddress::parse(text.c_str(), &address)) << text;
  return address;
}

inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 8000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    QThread::msleep(2);
  }
  return done();
}

inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

// The one object of type T named objectName among the descendants of
// root, as a desktop test reaches a control. None, or more than one, is a
// broken test or window: the test ends there with a failure that names the
// control (the exception is reported by the test framework), instead of
// going on with a null pointer.
template <typename T>
T* child(const QObject* root, const char* objectName) {
  if (root == nullptr) throw std::logic_error(std::string("no window to find ") + objectName);
  QList<T*> found = root->findChildren<T*>(QString::fromLatin1(objectName));
  if (found.size() == 1) return found.front();
  std::string where = root->objectName().toStdString();
  if (found.isEmpty())
    throw std::logic_error(std::string("no ") + T::staticMetaObject.className() + " named " +
                           objectName + " under " + where);
  throw std::logic_error(std::to_string(found.size()) + " objects named " + objectName + " under " +
                         where);
}

class QtTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "vexlin-gui-test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) app_ = new QApplication(argc, argv);
    // Death tests start a fresh process instead of forking one with Qt's
    // threads in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    loadGlobalImages();
    ToolbarDataSource::setGlobalToolbarItems(makeGlobalToolbarItems());
  }
  void TearDown() override {
    ToolbarDataSource::cleanupGlobals();
    releaseGlobalImages();
  }

 private:
  QApplication* app_ = nullptr;  // lives until the process ends
};

inline const bool qtTestEnvironmentAdded =
    (testing::AddGlobalTestEnvironment(new QtTestEnvironment), true);

// Each test gets a data folder of its own (XDG_DATA_HOME), the folder table
// built from it and an empty settings store as vxPrefs.
class ShellPrefsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dataHome_.isValid());
    setenv("XDG_DATA_HOME", dataHome_.path().toLocal8Bit().constData(), 1);
    buildFolderTable();
    QDir().mkpath(QString::fromLocal8Bit(supportDir));
    vxPrefs = new kovPreferences(settingsFile, emptyDefaults().c_str());
  }
  void TearDown() override {
    delete vxPrefs;
    vxPrefs = nullptr;
    releaseFolderTable();
  }

  // A defaults file with no entries, so that the store starts empty.
  std::string emptyDefaults() { return (dataHome_.path() + "/noDefaults.config").toStdString(); }

  QTemporaryDir dataHome_;
};
