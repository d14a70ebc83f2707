// A hub's login burst: 20,000 "$MyINFO" commands arriving in receive-sized
// pieces into the hub connection's buffer and read back one by one.

#include <benchmark/benchmark.h>

#include <string>

#include "kovBuffer.h"
#include "vxMessage.h"

namespace {

const int userCount = 20000;
// The hub connection's receive buffer uses 2048-byte chunks.
const int hubChunkSize = 2048;

std::string loginBurst() {
  std::string burst;
  for (int i = 0; i < userCount; i++) {
    std::string nick = "user" + std::to_string(i);
    burst += "$MyINFO $ALL " + nick + " Music, films and a few books <++ V:0.7,M:A,H:1/0/0,S:3>$A$";
    burst += "Cable\x01$" + nick + "@example.org$" + std::to_string(1073741824LL * (i % 50)) + "$|";
  }
  return burst;
}

void BM_LoginBurst(benchmark::State& state) {
  const std::string burst = loginBurst();
  const int piece = static_cast<int>(state.range(0));
  int64_t messages = 0;
  for (auto _ : state) {
    kovBuffer buffer(hubChunkSize);
    for (size_t at = 0; at < burst.size(); at += piece) {
      int length = static_cast<int>(std::min<size_t>(piece, burst.size() - at));
      buffer.write(burst.data() + at, length);
      while (vxMessage* message = vxMessage::readMessage(&buffer)) {
        benchmark::DoNotOptimize(message->getArg(1));
        delete message;
        messages++;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(burst.size()));
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

}  // namespace

// 8192 bytes is one classic receive; 4 MiB is a whole lifted-budget poll.
BENCHMARK(BM_LoginBurst)->Arg(8192)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
