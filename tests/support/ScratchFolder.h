#pragma once

#include <string>

// A fresh private folder for one test under the temporary folder (TMPDIR,
// else /tmp), removed with everything in it when the object goes.
class ScratchFolder {
 public:
  // `prefix` names the folder, so that a left-over one shows where it came from.
  explicit ScratchFolder(const char* prefix = "vexlin");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry of the folder.
  std::string at(const std::string& name) const { return path_ + "/" + name; }

  // The permission bits of a path, or -1 when it cannot be examined.
  static int modeOf(const std::string& path);

 private:
  std::string path_;
};
