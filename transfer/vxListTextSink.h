#pragma once

#include <cstdint>
#include <string>

#include "vxOutlineBuilder.h"
#include "vxXmlList.h"

struct vxListOutline;
struct vxOpenProgress;
class vxStreamedReplacement;

// Turns a received XML list into the list text of a plain list (one tab per
// level, "name|size" file lines) with the names left in UTF-8 and each
// file's hash after a second "|", and lays out the folders on the way, just
// as outlineFolders would from that text. Names that the text or a remote
// path cannot carry are left out with everything below them, and so is a
// second folder whose name converts like one before it. Any thread.
class vxListTextSink : public vxXmlListSink {
 public:
  vxListTextSink(vxListOutline* outline, vxStreamedReplacement* text, vxOpenProgress* progress)
      : outline(outline), builder(outline), text(text), progress(progress) {}

  void enterDirectory(const char* name) override;
  void leaveDirectory() override;
  void file(const char* name, int64_t size, const char* tth) override;

  int64_t leftOut = 0;
  std::string firstLeftOut;

 private:
  bool usable(const char* name);
  static size_t hashTextLength(const char* tth);
  void leaveOut(const char* name) {
    if (leftOut++ == 0) firstLeftOut = name;
  }

  vxListOutline* outline;
  vxOutlineBuilder builder;
  vxStreamedReplacement* text;
  vxOpenProgress* progress;
  std::string line;
  int depth = 0;
  int skipFrom = -1;
};
