/*
 * Swaps environment variables for the life of an object and builds a scratch home from that.
 * Entering makes the folder, sets both variables and then builds the folder table; leaving undoes
 * these steps in reverse order.
 */
#include "ScratchHome.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "vxFolders.h"

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  // A variable that was not set leaves saved_ empty, so the destructor unsets it; one set to an
  // empty string gets that back.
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
  folder_.emplace((std::string(name) + ".").c_str());
  std::error_code ignored;
  // The ScratchFolder constructor returns no status, so the folder itself is checked.
  if (!std::filesystem::is_directory(folder_->path(), ignored)) {
    folder_.reset();
    return false;
  }
  path_ = folder_->path();
  home_.emplace("HOME", path_.c_str());
  dataHome_.emplace("XDG_DATA_HOME", (path_ + "/data").c_str());
  buildFolderTable();
  return true;
}

void ScratchHome::leave() {
  if (!folder_) return;
  releaseFolderTable();
  dataHome_.reset();
  home_.reset();
  folder_.reset();
  path_.clear();
}
