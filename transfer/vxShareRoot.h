#pragma once

#include <string>
#include <vector>

class kovHashTable;
class vxShareState;

// A share as a build of the own lists walks it.
struct vxShareRoot {
  std::string name;      // Latin-1
  std::string folder;    // local, without its trailing "/"
  std::string listPath;  // "/" and the name in UTF-8

  // The shares of the shared folders table (share name -> local folder)
  // that can be listed, in its order. The others are left out with a log
  // line. The whole table goes into record, when given.
  static std::vector<vxShareRoot> sharesToList(kovHashTable* sharedFolders, vxShareState* record);
};
