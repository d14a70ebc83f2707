// Name look-ups on a worker thread, delivered on the run loop.
#include "vxNameLookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "vxPollRunLoop.h"

namespace {

class vxNameLookupTest : public LogCaptureTest {
 protected:
  // Runs the loop until the lookup has called back, at most 10 s.
  void runUntilDone(vxNameLookup& lookup) {
    vxRunLoop::Id guard = loop.addOneShotTimer(10000, [&] { loop.stop(); });
    vxRunLoop::Id check = loop.addRepeatingTimer(1, [&] {
      if (lookup.isDone()) loop.stop();
    });
    loop.run();
    loop.cancelTimer(guard);
    loop.cancelTimer(check);
  }

  vxPollRunLoop loop;
  int calls = 0;
  std::string found;
  std::string error;
  vxNameLookup::Callback record() {
    return [this](const std::string& address, const std::string& reason) {
      calls++;
      found = address;
      error = reason;
    };
  }
};

TEST_F(vxNameLookupTest, DeliversOnTheLoopNeverInsideTheConstructor) {
  struct Case {
    const char* host;
    const char* found;
    const char* error;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3", ""},
      {"localhost", "127.0.0.1", ""},
      {"no-such-host.invalid", "", "Could not resolve host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    calls = 0;
    vxNameLookup lookup(&loop, c.host, record());
    EXPECT_EQ(calls, 0);
    runUntilDone(lookup);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(error, c.error);
  }
}

// An owner that goes away first hears nothing, and the loop is left clean.
TEST_F(vxNameLookupTest, DeletedLookupNeverCallsBack) {
  for (const char* host : {"10.1.2.3", "localhost"}) {
    auto lookup = std::make_unique<vxNameLookup>(&loop, host, record());
    lookup.reset();
  }
  loop.addOneShotTimer(200, [&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(calls, 0);
}

}  // namespace
