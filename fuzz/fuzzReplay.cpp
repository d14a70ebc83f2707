// Runs a fuzz target's entry point once on every input of its corpus, the
// way the fuzzer would, so that the normal sanitizer build keeps every input
// a fuzzer ever found fixed. Arguments are files or folders (every regular
// file in a folder, in name order). An empty corpus fails: a replay that
// reads nothing checks nothing.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional in a target; a weak reference is null when the target has none.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool isRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Appends the inputs a command-line argument names; false when it names
// nothing readable.
bool collectInputs(const std::string& argument, std::vector<std::string>& inputs) {
  if (isRegularFile(argument)) {
    inputs.push_back(argument);
    return true;
  }
  DIR* folder = opendir(argument.c_str());
  if (folder == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    std::string path = argument + "/" + entry->d_name;
    if (entry->d_name[0] != '.' && isRegularFile(path)) names.push_back(path);
  }
  if (closedir(folder) != 0) return false;
  std::sort(names.begin(), names.end());
  inputs.insert(inputs.end(), names.begin(), names.end());
  return true;
}

// The file's bytes in a block of exactly their size, so that a read past the
// end shows under AddressSanitizer as it does under the fuzzer.
bool replay(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string bytes;
  char block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
  bool readAll = !ferror(file);
  if (fclose(file) != 0 || !readAll) return false;
  auto* data = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
  if (data == nullptr) return false;
  std::copy(bytes.begin(), bytes.end(), data);
  LLVMFuzzerTestOneInput(data, bytes.size());
  free(data);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collectInputs(argv[i], inputs)) {
      fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const std::string& input : inputs) {
    // Named first, so that a fault's report follows the input that made it.
    fprintf(stderr, "replay: %s\n", input.c_str());
    if (!replay(input)) {
      fprintf(stderr, "replay: cannot read %s\n", input.c_str());
      return 2;
    }
  }
  fprintf(stderr, "replay: %zu inputs, no fault\n", inputs.size());
  return 0;
}
