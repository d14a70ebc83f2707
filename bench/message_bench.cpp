// A hub's login burst: 20,000 "$MyINFO" commands arriving in receive-sized
// pieces into the hub connection's buffer and read back one by one; and the
// same burst from a UTF-8 hub, each command converted to Windows-1252 and
// read again as the hub connection does.

#include <benchmark/benchmark.h>

#include <string>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "vxLatin1.h"
#include "vxMessage.h"

namespace {

const int userCount = 20000;
// The hub connection's receive buffer uses 2048-byte chunks.
const int hubChunkSize = 2048;

// The descriptions in the hub's own encoding: accents are two bytes in UTF-8.
std::string loginBurst(const std::string& musicWord = "Music") {
  std::string burst;
  for (int i = 0; i < userCount; i++) {
    std::string nick = "user" + std::to_string(i);
    burst += "$MyINFO $ALL " + nick + " " + musicWord +
             ", films and a few books <++ V:0.7,M:A,H:1/0/0,S:3>$A$";
    burst += "Cable\x01$" + nick + "@example.org$" + std::to_string(1073741824LL * (i % 50)) + "$|";
  }
  return burst;
}

// Reads the burst in 8192-byte receives; a UTF-8 hub's commands are
// converted and parsed again.
void readBurst(benchmark::State& state, const std::string& burst, bool fromUtf8) {
  const int piece = 8192;
  int64_t messages = 0;
  for (auto _ : state) {
    kovBuffer buffer(hubChunkSize);
    for (size_t at = 0; at < burst.size(); at += piece) {
      int length = static_cast<int>(std::min<size_t>(piece, burst.size() - at));
      buffer.write(burst.data() + at, length);
      while (vxMessage* message = vxMessage::readMessage(&buffer)) {
        if (fromUtf8 && !isAscii(message->toString())) {
          char* converted = windows1252FromUtf8(message->toString());
          delete message;
          message = new vxMessage(converted);
          kovFree(converted);
        }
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

// The Windows-1252 hub's burst, the baseline of the next one.
void BM_LoginBurstWindows1252Hub(benchmark::State& state) {
  readBurst(state, loginBurst("M\xFCsik"), false);
}

void BM_LoginBurstUtf8Hub(benchmark::State& state) {
  readBurst(state, loginBurst("M\xC3\xBCsik"), true);
}

// Plain ASCII from a UTF-8 hub: the baseline is BM_LoginBurst/8192.
void BM_LoginBurstUtf8HubAscii(benchmark::State& state) { readBurst(state, loginBurst(), true); }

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
BENCHMARK(BM_LoginBurstWindows1252Hub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginBurstUtf8Hub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoginBurstUtf8HubAscii)->Unit(benchmark::kMillisecond);
