// vexlin-screenshots, run as scripts/screenshots runs it (a fresh profile,
// no hub), and the shipped vexlin beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>

#include "ChildProcess.h"
#include "ScratchFolder.h"
#include "TestFiles.h"

namespace {

const std::string kShell = std::string(VEXLIN_BINARY_DIR) + "/shell/";

std::set<std::string> picturesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(ScreenshotProgram, PicturesEveryWindowAndMenuWithTheScenesStagedThenQuits) {
  ScratchFolder root("vexlin-screenshots-test");
  for (const char* folder : {"home", "data"}) ASSERT_EQ(mkdir(root.at(folder).c_str(), 0700), 0);
  std::string out = root.at("out");  // the program makes it
  ChildProcess program;
  ASSERT_TRUE(program.start(
      kShell + "vexlin-screenshots", {out},
      {"HOME=" + root.at("home"), "XDG_DATA_HOME=" + root.at("data"), "QT_QPA_PLATFORM=offscreen",
       "VEXLIN_HELP_URL=", "VEXLIN_PUBLIC_HUB_LIST_URL=", "VEXLIN_AD_URL="}));
  // Whatever it prints before its log takes over is read, so that a full
  // pipe never holds it up.
  std::string line;
  for (int lines = 0; lines < 100000 && program.readLine(line, 30000); lines++) {
  }
  EXPECT_EQ(program.waitExit(10000), 0);

  const std::set<std::string> expected = {
      "menu_Go.png",           "menu_Help.png",          "menu_Vexlin.png",
      "menu_View.png",         "menu_Window.png",        "window_winAbout.png",
      "window_winConnect.png", "window_winFiles.png",    "window_winPrivateMessages.png",
      "window_winSearch.png",  "window_winSettings.png", "window_winTransfers.png",
      "window_winVexlin.png",  "menu_Tray.png",          "window_notificationStandIn.png",
      "part_rateGraph.png"};
  // The file browser exists only because its scene opened it on the sample
  // list it wrote into the profile.
  EXPECT_EQ(picturesIn(out), expected);
  EXPECT_TRUE(std::filesystem::exists(root.at("data") + "/Vexlin/vxLists/maya.ucl"));
}

// The sample texts of the scenes are built into the screenshot program only.
TEST(ScreenshotProgram, TheShippedProgramCarriesNoSceneTexts) {
  std::string shipped = readFile(kShell + "vexlin");
  std::string screenshots = readFile(kShell + "vexlin-screenshots");
  ASSERT_FALSE(shipped.empty());
  for (const char* sample :
       {"Live at the Harbour", "holiday in spain.mp3", "debian-netinst.iso", "field recordings"}) {
    EXPECT_EQ(shipped.find(sample), std::string::npos) << sample;
    EXPECT_NE(screenshots.find(sample), std::string::npos) << sample;
  }
}

}  // namespace
