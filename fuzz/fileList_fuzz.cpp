#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovTree.h"
#include "vxReceivedFileList.h"

// A received list's text: any bytes must give a tree or null without a
// fault, every folder must fill from the cache file, and the tree must
// release every block.
namespace {
std::string uclPath;

// The scratch folder goes with the process, so that replays in the test
// suite leave nothing behind.
void removeScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(uclPath).parent_path(), ignored);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fileList_fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  if (atexit(removeScratchFolder) != 0) abort();
  uclPath = std::string(pattern) + "/list.ucl";
  // Parsing logs every list it reads.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  if (!replaceFileAtomically(uclPath.c_str(), data, static_cast<int64_t>(size))) abort();
  kovTree* root = parseFileList(uclPath.c_str());
  if (root != nullptr) {
    loadAllFiles(root);
    // A second fill adds nothing.
    loadAllFiles(root);
    root->deleteAllData();
    delete root;
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
