// --help and --version of the three programs: each prints and leaves with
// status 0 before it touches a profile, a display or the network.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ChildProcess.h"
#include "ScratchFolder.h"

namespace {

struct Program {
  const char* path;  // under the build folder
  const char* name;  // what --version starts with
};

const Program kPrograms[] = {
    {"/shell/vexlin", "vexlin"},
    {"/vexlin-cli", "vexlin-cli"},
    {"/vexlin-testhub", "vexlin-testhub"},
};

bool isEmptyFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_empty(path, error) && !error;
}

// Runs the program with one option in a scratch HOME and data folder and
// gives its output; the exit status goes to `status`.
std::vector<std::string> runWith(const ScratchFolder& root, const Program& program,
                                 const std::string& option, int& status) {
  ChildProcess child;
  std::vector<std::string> lines;
  // No display either: the desktop program must not need one for these.
  if (!child.start(std::string(VEXLIN_BINARY_DIR) + program.path, {option},
                   {"HOME=" + root.at("home"), "XDG_DATA_HOME=" + root.at("data"),
                    "XDG_CONFIG_HOME=" + root.at("home"),
                    "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="})) {
    status = -2;
    return lines;
  }
  std::string line;
  for (int i = 0; i < 200 && child.readLine(line, 10000); i++) lines.push_back(line);
  status = child.waitExit(10000);
  return lines;
}

TEST(ProgramOptions, HelpAndVersionPrintAndExitWithoutTouchingTheProfile) {
  for (const Program& program : kPrograms) {
    for (const std::string option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program.name) + " " + option);
      ScratchFolder root("vexlin-options");
      for (const char* folder : {"home", "data"})
        ASSERT_EQ(mkdir(root.at(folder).c_str(), 0700), 0);
      int status = -1;
      std::vector<std::string> lines = runWith(root, program, option, status);
      EXPECT_EQ(status, 0);
      ASSERT_FALSE(lines.empty());
      if (option == "--version") {
        EXPECT_EQ(lines[0], std::string(program.name) + " " + VEXLIN_VERSION);
      } else {
        EXPECT_EQ(lines[0].rfind("usage: " + std::string(program.name) + " ", 0), 0u) << lines[0];
      }
      EXPECT_TRUE(isEmptyFolder(root.at("data")));
      EXPECT_TRUE(isEmptyFolder(root.at("home")));
    }
  }
}

}  // namespace
