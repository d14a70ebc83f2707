/*
 * Makes a uniquely named folder with mkdtemp, which replaces the six X's in the pattern, and
 * removes the tree in the destructor.
 */
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

ScratchFolder::ScratchFolder(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != 0 ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // A failure marks the test as failed, but the object is still constructed.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int ScratchFolder::modeOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return -1;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 gives
  // 0644.
  return status.st_mode & 07777;
}
