/*
 * Points both variables at the profile folder, then builds the folder table, writes the settings
 * and launches, in that order.
 */
#include "TestCore.h"

#include "TestFiles.h"
#include "vxFolders.h"

TestCore::TestCore(vxRunLoop* loop, const std::string& profileFolder, const std::string& settings,
                   vxLaunchHooks* hooks)
    : home_("HOME", profileFolder.c_str()),
      dataHome_("XDG_DATA_HOME", (profileFolder + "/data").c_str()),
      launch_(loop, hooks) {
  // As vxStartup does before the programs' launch.
  buildFolderTable();
  if (!settings.empty()) writeFile(settingsFile, settings);
  launch_.launch();
}

// Runs before the members are destroyed, so the shutdown still sees both variables pointing into
// the profile folder.
TestCore::~TestCore() { launch_.shutDown(); }
