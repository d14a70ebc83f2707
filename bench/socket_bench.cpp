#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "benchSupport.h"
#include "kovSocket.h"
#include "vxPollRunLoop.h"

// Loopback throughput of a kovSocket pair driven by the headless run loop
// (a watch on each descriptor that calls raiseEvent), against a plain blocking send/recv
// pair measured in the same run. The "ratio" counter is the kovSocket rate
// over the blocking rate.

namespace {

using Clock = std::chrono::steady_clock;

constexpr long transferBytes = 256L * 1024 * 1024;
constexpr int pieceBytes = 256 * 1024;  // what the uploader queues at a time
constexpr int lowWater = 512 * 1024;    // queue more when fewer bytes wait

// Uploads transferBytes on one socket, counts them on the other.
struct Pump : kovSocket::kovSocketEH {
  std::string piece = std::string(pieceBytes, 'v');
  long queued = 0;
  long received = 0;
  std::vector<kovSocket*> accepted;
  bool failed = false;

  ~Pump() override {
    for (kovSocket* s : accepted) delete s;
  }
  void topUp(kovSocket* socket, int stillQueued) {
    while (stillQueued < lowWater && queued < transferBytes) {
      socket->send(piece.data(), pieceBytes);
      queued += pieceBytes;
      stillQueued += pieceBytes;
    }
  }
  void dataReceived(kovSocket*, const char*, int length) override { received += length; }
  void connectionRequest(kovSocket*, int descriptor) override {
    accepted.push_back(new kovSocket(this, descriptor));
  }
  void dataSent(kovSocket* socket, int, int stillQueued) override { topUp(socket, stillQueued); }
  void connected(kovSocket*) override {}
  void closed(kovSocket*) override {}
  void socketError(kovSocket*, int code, const char* message) override {
    fprintf(stderr, "socketError %d %s\n", code, message);
    failed = true;
  }
};

// One transfer through kovSockets; bytes per second, or 0 on failure.
double kovSocketRate() {
  Pump pump;
  kovSocket listener(&pump, -1);
  if (listener.bind(0) != 0 || listener.listen() != 0) return 0;
  kovSocket client(&pump, -1);
  client.connect("127.0.0.1", listener.localPort());
  for (int i = 0;
       i < 100000 && (pump.accepted.empty() || client.getState() != kovSocket::CONNECTED); ++i) {
    listener.raiseEvent();
    client.raiseEvent();
  }
  if (pump.accepted.empty() || client.getState() != kovSocket::CONNECTED) return 0;
  kovSocket* server = pump.accepted.front();

  auto start = Clock::now();
  pump.topUp(&client, 0);
  auto deadline = start + std::chrono::seconds(60);
  vxPollRunLoop loop;
  vxRunLoop::Id uploads = 0;
  uploads = loop.watchDescriptor(client.descriptor(), vxRunLoop::kWritable, [&](int) {
    client.raiseEvent();
    loop.setWatchedEvents(uploads, client.hasQueuedBytes() ? vxRunLoop::kWritable : 0);
  });
  loop.watchDescriptor(server->descriptor(), vxRunLoop::kReadable,
                       [&](int) { server->raiseEvent(); });
  while (pump.received < transferBytes && !pump.failed && Clock::now() < deadline)
    loop.processEvents(100);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return pump.received == transferBytes ? transferBytes / seconds : 0;
}

// One transfer between two plain blocking sockets, the sender on a thread
// of its own; bytes per second, or 0 on failure.
double blockingRate() {
  sockaddr_in address;
  int listener = benchsupport::listenOnLoopback(&address);
  if (listener < 0) return 0;
  int sender = socket(AF_INET, SOCK_STREAM, 0);
  if (sender < 0 || connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return 0;
  int receiver = accept(listener, nullptr, nullptr);
  close(listener);
  if (receiver < 0) return 0;

  auto start = Clock::now();
  std::thread upload([sender] {
    std::string block(64 * 1024, 'b');
    for (long sent = 0; sent < transferBytes;) {
      ssize_t n = send(sender, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
  });
  std::vector<char> block(64 * 1024);
  long received = 0;
  while (received < transferBytes) {
    ssize_t n = recv(receiver, block.data(), block.size(), 0);
    if (n <= 0) break;
    received += n;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  upload.join();
  close(sender);
  close(receiver);
  return received == transferBytes ? transferBytes / seconds : 0;
}

void BM_SocketThroughput(benchmark::State& state) {
  std::vector<double> kov;
  std::vector<double> plain;
  for (auto _ : state) {
    // Alternate, so that both see the same machine conditions.
    kov.push_back(kovSocketRate());
    plain.push_back(blockingRate());
  }
  std::sort(kov.begin(), kov.end());
  std::sort(plain.begin(), plain.end());
  double kovMedian = kov[kov.size() / 2];
  double plainMedian = plain[plain.size() / 2];
  if (kovMedian == 0 || plainMedian == 0) state.SkipWithError("a transfer failed");
  state.counters["kovSocket_MBps"] = kovMedian / 1e6;
  state.counters["blocking_MBps"] = plainMedian / 1e6;
  state.counters["ratio"] = plainMedian > 0 ? kovMedian / plainMedian : 0;
}
BENCHMARK(BM_SocketThroughput)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
