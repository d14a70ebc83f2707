#pragma once

#include <optional>
#include <string>

#include "ScratchHome.h"
#include "vxLaunch.h"

class vxRunLoop;

// A whole core, launched over a profile folder, in one line:
//
//   TestCore core(&loop, home.path());
//
// HOME becomes the folder and XDG_DATA_HOME its "data" folder, the folder
// table is built over them, the settings file is written with `settings`
// (unless empty) and the launch runs on the loop, so every process-wide name
// points into the core (core->peers(), mySelf, ...). Going, it runs the
// shutdown (which saves the settings and frees the folder table) and puts
// both variables back. The folder itself stays, for the test to look into
// and remove (a ScratchHome or ScratchFolder does).
class TestCore {
 public:
  // Passive, so that a core listens on no port of its own.
  static constexpr char kPassive[] = "ActiveMode: False\n";

  // The loop and the hooks (which may be null) are not owned and must
  // outlive the core.
  TestCore(vxRunLoop* loop, const std::string& profileFolder,
           const std::string& settings = kPassive, vxLaunchHooks* hooks = nullptr);
  ~TestCore();
  TestCore(const TestCore&) = delete;
  TestCore& operator=(const TestCore&) = delete;

  vxLaunch& launch() { return launch_; }
  vxCore& core() { return launch_.core(); }
  vxCore* operator->() { return &launch_.core(); }

 private:
  ScopedEnv home_;
  ScopedEnv dataHome_;
  vxLaunch launch_;
};
