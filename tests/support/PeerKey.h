#pragma once

#include <string>

#include "kovAlloc.h"
#include "vxLockToKey.h"

// The "$Key ...|" command that answers a peer's "$Lock <lock> Pk=<pk>|",
// as a scripted peer sends it.
inline std::string keyCommandFor(const std::string& lockCommand) {
  size_t end = lockCommand.find(" Pk=");
  std::string lock = lockCommand.substr(6, end - 6);
  char* key = lockToKey(lock.data(), static_cast<int>(lock.size()), vxHandshakeConstant);
  std::string command = std::string("$Key ") + key + "|";
  kovFree(key);
  return command;
}
