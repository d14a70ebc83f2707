#pragma once

#include <optional>
#include <string>

#include "ScratchFolder.h"

// Sets an environment variable (a null value unsets it) and puts the old
// value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A home of its own for one test: a scratch folder (ScratchFolder) that HOME
// points to, XDG_DATA_HOME pointing to its "data" folder, and the folder
// table (vxFolders.h) built over them, so that every data file of the
// program lands inside the scratch folder.
class ScratchHome {
 public:
  ScratchHome() = default;
  ~ScratchHome() { leave(); }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  // False when the folder cannot be made.
  bool enter(const char* name);
  // Releases the folder table, restores both variables and removes the
  // folder with everything in it. Harmless when not entered.
  void leave();

  // "" when not entered.
  const std::string& path() const { return path_; }

 private:
  std::optional<ScratchFolder> folder_;
  std::string path_;
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> dataHome_;
};
