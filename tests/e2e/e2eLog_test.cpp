// What a short vexlin-cli run (start, log in to a test hub, quit) leaves in
// a fresh profile's Log.txt: the diagnostic lines the other tests and a
// reader rely on, and the developer's traces only when asked for.
#include "TestFiles.h"
#include "e2eKit.h"

namespace e2e {
namespace {

// Traces of the run that are debug lines.
const char* const kDebugChatter[] = {
    "Debug is not defined", "readMimeData: ", "dealloc - window controller", "Ping ping history"};
// Lines of the run written at every level but debug.
const char* const kDiagnostics[] = {"Creating File List", "Done Creating File List",
                                    "Active Mode on port:", "Connected\n", "Saving Queue"};

struct LogRun {
  const char* what;
  const char* environment;
  const char* settings;
  bool debug;
};

TEST(DiagnosticLogTest, FreshProfileLogsDiagnosticsAndDebugLinesOnlyWhenAsked) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  Hub hub;
  ASSERT_TRUE(hub.start({"--name", "Log Hub"}));
  for (const LogRun& run :
       {LogRun{"by default", "VEXLIN_DEBUG=", "", false},
        LogRun{"VEXLIN_DEBUG=1", "VEXLIN_DEBUG=1", "", true},
        LogRun{"the DebugLog setting", "VEXLIN_DEBUG=0", "DebugLog: True\n", true}}) {
    SCOPED_TRACE(run.what);
    Peer peer{scratch.path() / run.what};
    if (run.settings[0] != '\0') writeFile(peer.dataFolder() / "VXSettings.config", run.settings);
    ASSERT_TRUE(peer.start("logger", {}, {run.environment}));
    ASSERT_TRUE(peer.connectTo(hub));
    ASSERT_EQ(peer.quit(), 0);

    std::string log = readFile(peer.dataFolder() / "Log.txt");
    for (const char* line : kDiagnostics) EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const char* line : kDebugChatter)
      EXPECT_EQ(log.find(line) != std::string::npos, run.debug) << line << "\n" << log;
  }
}

// "set debuglog on" takes effect at once (connecting saves the recent hubs,
// whose lines are traced) and holds for the next launch.
TEST(DiagnosticLogTest, DebugLogSetInTheClientTakesEffectAtOnceAndStays) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  Hub hub;
  ASSERT_TRUE(hub.start({"--name", "Log Hub"}));
  Peer peer{scratch.path() / "peer"};
  ASSERT_TRUE(peer.start("logger", {}, {"VEXLIN_DEBUG="}));
  ASSERT_TRUE(peer.command("set debuglog on", "set debuglog on"));
  ASSERT_TRUE(peer.connectTo(hub));
  ASSERT_EQ(peer.quit(), 0);
  std::string log = readFile(peer.dataFolder() / "Log.txt");
  EXPECT_EQ(log.find("Debug is not defined"), std::string::npos) << log;
  EXPECT_NE(log.find("Writing: "), std::string::npos) << log;

  ASSERT_TRUE(peer.start("", {}, {"VEXLIN_DEBUG="}));
  ASSERT_TRUE(peer.command("set debuglog off", "set debuglog off"));
  ASSERT_TRUE(peer.connectTo(hub));
  ASSERT_EQ(peer.quit(), 0);
  log = readFile(peer.dataFolder() / "Log.txt");
  EXPECT_NE(log.find("Debug is not defined"), std::string::npos) << log;
  EXPECT_EQ(log.find("Writing: "), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
