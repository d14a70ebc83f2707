#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "vxAdcInfo.h"
#include "vxAdcMessage.h"
#include "vxUser.h"

namespace {

std::string lineOf(vxAdcMessage* message) {
  kovOwned<char> line(message->toLine());
  delete message;
  return std::string(line.get(), strlen(line) - 1);
}

}  // namespace

// A user's INFs, one per line, merged into one record: any sequence must
// merge without a fault; the record written out and read into a fresh one
// must write the same again; it must show as a user of the older protocol;
// and nothing may stay allocated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  {
    std::string input(reinterpret_cast<const char*>(data), size);
    vxAdcInfo info;
    size_t start = 0;
    while (start <= input.size()) {
      size_t end = input.find('\n', start);
      if (end == std::string::npos) end = input.size();
      vxAdcMessage* message =
          vxAdcMessage::parse(input.data() + start, static_cast<int>(end - start));
      if (message != nullptr && message->is("INF")) info.apply(*message);
      delete message;
      start = end + 1;
    }
    // Written as the hub's own INF, whose name may have the spaces that an
    // IINF of the input gave it.
    std::string written = lineOf(info.toInf('I', nullptr, nullptr));
    vxAdcMessage* reread = vxAdcMessage::parse(written.data(), static_cast<int>(written.size()));
    kovAssert(reread != nullptr);
    vxAdcInfo copy;
    vxAdcInfo::Update update = copy.apply(*reread);
    delete reread;
    kovAssert(update.refused == 0);
    kovAssert(lineOf(copy.toInf('I', nullptr, nullptr)) == written);
    kovAssert(copy.changesSince(info, 'I', nullptr) == nullptr);
    vxUser user("fuzz");
    info.copyToUser(&user);
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
