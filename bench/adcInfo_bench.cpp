// A login burst on a hub of the newer protocol: 20,000 user INFs as the
// hub lists them, read from the stream, parsed and merged into one record
// per user. Reports the bytes each record holds (the object and its text
// block, without the allocator's own overhead), which bounds what the user
// list of such a hub costs beside the rows the windows make.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovBuffer.h"
#include "vxAdcInfo.h"
#include "vxAdcLineReader.h"
#include "vxAdcMessage.h"

namespace {

const int userCount = 20000;

std::string sidOf(int i) {
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string sid(4, 'A');
  for (int k = 3; k >= 0; k--, i /= 32) sid[k] = alphabet[i % 32];
  return sid;
}

// A typical user: CID, nick, a short description, address and port,
// features, share, slots, hub counts, application and version, keyprint.
std::string loginBurst() {
  std::string burst;
  for (int i = 0; i < userCount; i++) {
    burst += "BINF " + sidOf(i) + " IDGLBAVWOKIAG42OLV7ZKADVSHHVRPTBMZMN4TFJI NIuser" +
             std::to_string(i) +
             " DEMusic,\\sfilms\\sand\\sbooks I4203.0.113.7 U46000 SUTCP4,UDP4,ADC0"
             " SS" +
             std::to_string(1073741824LL * (i % 50)) +
             " SF4242 SL3 FS2 HN2 HR0 HO0 APOther VE2.1"
             " KPSHA256/JOYIV3RG4QPRTBUFJYN2GNP47VFEBFNHTNO5UVPAHXZ7RKHU3X7A\n";
  }
  return burst;
}

void BM_AdcLoginBurst(benchmark::State& state) {
  const std::string burst = loginBurst();
  size_t footprint = 0;
  for (auto _ : state) {
    kovBuffer buffer(2048);
    std::vector<vxAdcInfo*> users;
    users.reserve(userCount);
    for (size_t at = 0; at < burst.size(); at += 8192) {
      size_t piece = burst.size() - at < 8192 ? burst.size() - at : 8192;
      buffer.write(burst.data() + at, static_cast<int>(piece));
      char* line = nullptr;
      int length = 0;
      while (vxAdcLineReader::readLine(&buffer, &line, &length) == vxAdcLineReader::Result::line) {
        vxAdcMessage* message = vxAdcMessage::parse(line, length);
        kovFree(line);
        if (message == nullptr) continue;
        vxAdcInfo* info = new vxAdcInfo();
        info->apply(*message);
        users.push_back(info);
        delete message;
      }
    }
    footprint = 0;
    for (vxAdcInfo* info : users) {
      footprint += info->footprintBytes();
      delete info;
    }
  }
  state.counters["bytes_per_user"] = static_cast<double>(footprint) / userCount;
  state.counters["record_object_bytes"] = static_cast<double>(sizeof(vxAdcInfo));
  state.SetItemsProcessed(state.iterations() * userCount);
}
BENCHMARK(BM_AdcLoginBurst)->Unit(benchmark::kMillisecond);

}  // namespace
