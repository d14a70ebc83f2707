// Logging a hubs window into a test hub of 50,000 users, offscreen: how long
// until the whole user list is shown, how long until every row carries its
// user's "$MyINFO", and the longest the event loop was kept from the window
// while the list and the burst of "$MyINFO" came in: a 2 ms probe timer
// records the largest gap between its firings, and each processEvents call
// of the driving loop is timed as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "HubController.h"
#include "HubTab.h"
#include "NickListTableSource.h"
#include "QtRunLoop.h"
#include "vxHubAddress.h"
#include "vxHubSessions.h"
#include "guiBenchSupport.h"
#include "vxUser.h"

namespace {

constexpr int kFakeUsers = 50000;
constexpr int kTimeoutMs = 60000;

QProcess* hub = nullptr;
QString hubAddress;

bool startHub() {
  hub = new QProcess;
  hub->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  hub->start(QString(VEXLIN_BINARY_DIR) + "/vexlin-testhub",
             {"--port", "0", "--name", "Big Hub", "--fake-users", QString::number(kFakeUsers)});
  if (!hub->waitForStarted(10000)) return false;
  QElapsedTimer clock;
  clock.start();
  QByteArray output;
  while (clock.elapsed() < 10000 && hub->waitForReadyRead(1000)) {
    output += hub->readAllStandardOutput();
    int at = output.indexOf("127.0.0.1:");
    int end = output.indexOf('\n', at);
    if (at >= 0 && end > at) {
      hubAddress = QString::fromLatin1(output.mid(at, end - at)).trimmed();
      return true;
    }
  }
  return false;
}

void stopHub() {
  if (hub == nullptr) return;
  hub->terminate();
  if (!hub->waitForFinished(3000)) hub->kill();
  hub->waitForFinished(3000);
  delete hub;
  hub = nullptr;
}

// Every fake user i shares (i % 7) GiB; the own user shares nothing.
QString expectedStatus() {
  int64_t gib = 0;
  for (int i = 1; i <= kFakeUsers; i++) gib += i % 7;
  return QString::number(kFakeUsers + 1) + " users sharing " +
         QString::number(static_cast<double>(gib) / 1024.0, 'f', 2) + " TB";
}

void BM_LoginToFiftyThousandUsers(benchmark::State& state) {
  vxUser self("bencher");
  self.setDescription("bench");
  self.setConnectionType("LAN(T1)");
  self.setEmail("");
  const QString wanted = expectedStatus();
  vxHubAddress address;
  if (!vxHubAddress::parse(hubAddress.toLatin1().constData(), &address)) {
    state.SkipWithError(("not a hub address: " + hubAddress.toStdString()).c_str());
    return;
  }
  double listMs = 0, infoMs = 0, stallMs = 0;
  int rounds = 0;
  QtRunLoop loop;
  vxHubSessions sessions(&self, nullptr, &loop);
  for (auto _ : state) {
    HubController hubs(nullptr, &self, &sessions, &loop);
    hubs.show();
    QElapsedTimer clock, stall;
    guibench::StallProbe probe(2);
    clock.start();
    probe.start();
    HubTab* tab = hubs.connect(address);
    double shownAt = -1, completeAt = -1, longest = 0;
    while (clock.elapsed() < kTimeoutMs && completeAt < 0) {
      stall.start();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      longest = std::max(longest, stall.nsecsElapsed() / 1e6);
      if (shownAt < 0 && tab->nickListSource()->rowCount() == kFakeUsers + 1)
        shownAt = clock.nsecsElapsed() / 1e6;
      if (hubs.statusLine()->text() == wanted) completeAt = clock.nsecsElapsed() / 1e6;
      if (completeAt < 0) QThread::usleep(200);
    }
    probe.stop();
    longest = std::max(longest, probe.longestMs());
    if (completeAt < 0) {
      state.SkipWithError(("never complete: " + hubs.statusLine()->text().toStdString()).c_str());
      break;
    }
    state.SetIterationTime(completeAt / 1000.0);
    listMs += shownAt;
    infoMs += completeAt;
    stallMs = std::max(stallMs, longest);
    rounds++;
  }
  if (rounds > 0) {
    state.counters["list_shown_ms"] = listMs / rounds;
    state.counters["all_info_ms"] = infoMs / rounds;
    state.counters["longest_stall_ms"] = stallMs;
  }
}
BENCHMARK(BM_LoginToFiftyThousandUsers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir data;
  int console = guibench::enterScratch(data);
  QApplication app(argc, argv);
  guibench::loadGlobals();
  if (!startHub()) {
    fprintf(stderr, "could not start the test hub\n");
    return 1;
  }
  guibench::runBenchmarks(console, &argc, argv);
  stopHub();
  guibench::releaseGlobals();
  return 0;
}
