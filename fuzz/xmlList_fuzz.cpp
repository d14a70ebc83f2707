#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovTree.h"
#include "vxFolders.h"
#include "vxGlue.h"
#include "vxReceivedFileList.h"

// A received XML list: any bytes must give a tree (or none) without a
// fault, every folder must fill from the converted text, and the tree must
// release every block. Input that already begins like bzip2 goes in as it
// is, to reach the decompressor; anything else is compressed first, so that
// the fuzzer's bytes reach the XML parser.
namespace {
std::string receivedPath;

class FillingGlue : public vxGlue {
 public:
  void requestConnectionTo(const char*, const char*, const char*) override {}
  void openFileBrowser(kovTree* root, const char*) override {
    loadAllFiles(root);
    root->deleteAllData();
    delete root;
  }
};

FillingGlue glue;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/xmlList_fuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  std::string folder = pattern;
  if (setenv("HOME", folder.c_str(), 1) != 0) abort();
  if (setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1) != 0) abort();
  buildFolderTable();
  receivedPath = folder + "/received.xml.bz2";
  setGlue(&glue);
  // Reading logs every list and every fault.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  // One byte more, so that even empty input has a buffer to compress from.
  std::vector<char> bytes(data, data + size);
  bytes.push_back('\0');
  bool bzip2 = size >= 3 && data[0] == 'B' && data[1] == 'Z' && data[2] == 'h';
  if (!bzip2) {
    std::vector<char> compressed(size + size / 100 + 700);
    unsigned length = static_cast<unsigned>(compressed.size());
    if (BZ2_bzBuffToBuffCompress(compressed.data(), &length, bytes.data(),
                                 static_cast<unsigned>(size), 1, 0, 0) != BZ_OK)
      abort();
    compressed.resize(length);
    bytes.swap(compressed);
  } else {
    bytes.pop_back();
  }
  if (!replaceFileAtomically(receivedPath.c_str(), bytes.data(),
                             static_cast<int64_t>(bytes.size())))
    abort();
  openReceivedList(receivedPath.c_str(), "fuzz");
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
