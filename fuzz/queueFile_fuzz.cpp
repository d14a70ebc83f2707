#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovLinkedList.h"
#include "vxQueue.h"
#include "vxQueuedFile.h"

// VXQueue.config: any bytes must load without a fault; the loaded queue must
// hold together (every nick it lists has files to take, and only held files
// are left after taking them all), survive a save and a reload, and release
// every block.
namespace {
std::string folder;

int drainAll(vxQueue* queue) {
  int taken = 0;
  kovLinkedList* nicks = queue->userNicks();
  while (nicks->length() > 0) {
    char* nick = static_cast<char*>(nicks->removeAt(0));
    kovAssert(queue->hasFiles(nick));
    while (queue->hasFiles(nick)) {
      queue->finish(queue->takeNext(nick));
      taken++;
    }
    kovFree(nick);
  }
  delete nicks;
  return taken;
}

// The scratch folder goes with the process, so that replays in the test
// suite leave nothing behind.
void removeScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/queueFile_fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  if (atexit(removeScratchFolder) != 0) abort();
  folder = pattern;
  // The queue logs every save and every skipped record.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  std::string first = folder + "/first.config";
  std::string second = folder + "/second.config";
  if (!replaceFileAtomically(first.c_str(), data, static_cast<int64_t>(size))) abort();
  {
    vxQueue loaded(first.c_str());
    int count = loaded.countFiles();
    loaded.save(second.c_str());
    vxQueue reloaded(second.c_str());
    // Only records whose nick would not survive as a line are left out.
    kovAssert(drainAll(&reloaded) <= count);
    // Held files stay queued; every other file can be taken.
    int taken = drainAll(&loaded);
    kovAssert(taken + loaded.countFiles() == count && drainAll(&loaded) == 0);
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
