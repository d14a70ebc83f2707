#include "ScratchHome.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "vxFolders.h"

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  if (old != nullptr) saved_ = old;
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

bool ScratchHome::enter(const char* name) {
  leave();
  std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  path_ = pattern;
  home_.emplace("HOME", path_.c_str());
  dataHome_.emplace("XDG_DATA_HOME", (path_ + "/data").c_str());
  buildFolderTable();
  return true;
}

void ScratchHome::leave() {
  if (path_.empty()) return;
  releaseFolderTable();
  dataHome_.reset();
  home_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}
