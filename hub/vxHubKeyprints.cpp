/*
 * Finds and replaces lines of a small text file keyed by hub endpoint. Both operations parse the
 * whole file afresh through readEntries and keep nothing in memory between calls. Without a
 * support folder a look-up finds nothing and a store fails.
 */
#include "vxHubKeyprints.h"

#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "kovAlloc.h"
#include "kovFiles.h"
#include "vxFolders.h"
#include "vxLog.h"
#include "vxHubAddress.h"

namespace {

using Entry = std::pair<std::string, std::string>;

std::string storePath() { return std::string(supportDir) + vxHubKeyprints::kFileName; }

// The lines that read as "endpoint keyprint"; anything else is skipped.
std::vector<Entry> readEntries() {
  std::vector<Entry> entries;
  if (supportDir == nullptr) return entries;
  char* text = nullptr;
  readWholeFile(&text, storePath().c_str());
  std::istringstream lines(text != nullptr ? text : "");
  if (text != nullptr) kovFree(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t blank = line.find(' ');
    // Needs text on both sides of the first blank: "a b" passes, while "a " fails because 1 + 1 >=
    // 2.
    if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) continue;
    entries.emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return entries;
}

}  // namespace

std::string vxHubKeyprints::remembered(const vxHubAddress& hub) {
  std::string endpoint = hub.endpoint();
  for (const Entry& entry : readEntries())
    if (entry.first == endpoint) return entry.second;
  return "";
}

bool vxHubKeyprints::remember(const vxHubAddress& hub, const char* keyprint) {
  kovAssert(keyprint != nullptr && keyprint[0] != '\0');
  if (supportDir == nullptr) return false;
  std::string endpoint = hub.endpoint();
  std::string text;
  // Lines that readEntries skipped are not in this loop, so the rewrite drops them too, along with
  // any earlier lines of this endpoint.
  for (const Entry& entry : readEntries())
    if (entry.first != endpoint) text += entry.first + " " + entry.second + "\n";
  text += endpoint + " " + keyprint + "\n";
  if (replaceFileAtomically(storePath().c_str(), text.data(), static_cast<int64_t>(text.size())))
    return true;
  vxLog(vxLogLevel::error, "Could not remember the keyprint of %s", endpoint.c_str());
  return false;
}
