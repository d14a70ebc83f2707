#include "vxListOutline.h"

#include <cstring>

#include "vxOpenProgress.h"
#include "vxOutlineBuilder.h"

namespace {
// Folders nested deeper than this are left out: the tree is walked and
// destroyed recursively, and no real share comes near it (a local path of
// that depth would exceed the system's path limit anyway).
constexpr int kMaxFolderDepth = 512;

const char* findLineEnd(const char* from, const char* end) {
  for (const char* c = from; c + 1 < end; c++) {
    if (c[0] == '\r' && c[1] == '\n') return c;
  }
  return nullptr;
}
}  // namespace

bool outlineFolders(const char* text, int64_t length, vxListOutline* outline,
                    vxOpenProgress* progress) {
  const char* end = text + length;
  const char* cursor = text;
  vxOutlineBuilder builder(outline);
  // While a skipped folder's lines are passed over, the tab count of its line.
  int skipBelowTabs = -1;
  while (cursor < end && !progress->stopped()) {
    const char* lineEnd = findLineEnd(cursor, end);
    if (lineEnd == nullptr) return false;
    int lineLength = static_cast<int>(lineEnd - cursor);
    const char* line = cursor;
    cursor = lineEnd + 2;
    progress->count();
    int tabs = listLineTabs(line, lineLength);
    if (memchr(line, '|', static_cast<size_t>(lineLength)) != nullptr) {
      if (tabs == 0)
        outline->rootFiles.push_back(parseListEntry(
            std::string(line, static_cast<size_t>(lineLength)).c_str(), outline->utf8Names));
      continue;
    }
    if (skipBelowTabs >= 0 && tabs > skipBelowTabs) continue;
    skipBelowTabs = -1;
    while (!builder.atTop() && builder.currentTabs() >= tabs) builder.leave();
    // A name ends at a NUL byte, as every text of the core does.
    std::string name(line + tabs, static_cast<size_t>(lineLength - tabs));
    name.resize(strlen(name.c_str()));
    bool tooDeep = tabs >= kMaxFolderDepth;
    std::string key;
    if (name.empty()) {
      // A line of tabs alone names nothing.
    } else if (tooDeep || !builder.freeKeyFor(name.c_str(), &key)) {
      // A second folder of one name keeps the first whole; its own lines and
      // everything below them are passed over, as are folders too deep.
      if (tooDeep) outline->log.push_back("Folder nested too deeply in a file list: " + name);
      skipBelowTabs = tabs;
    } else {
      builder.enter(key, name.c_str(), tabs, static_cast<int>(cursor - text));
    }
  }
  return true;
}
