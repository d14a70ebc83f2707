#include "vxListTextSink.h"

#include <charconv>
#include <cstring>

#include "vxListOutline.h"
#include "vxOpenProgress.h"
#include "vxStreamedReplacement.h"

void vxListTextSink::enterDirectory(const char* name) {
  depth++;
  progress->count();
  if (skipFrom >= 0) return;
  std::string key;
  if (!usable(name) || !builder.freeKeyFor(name, &key)) {
    skipFrom = depth;
    return;
  }
  int tabs = depth - 1;
  text->appendTabs(tabs);
  text->append(name);
  text->append("\r\n", 2);
  builder.enter(key, name, tabs, static_cast<int>(text->length()));
}

void vxListTextSink::leaveDirectory() {
  if (skipFrom < 0) {
    builder.leave();
  } else if (skipFrom == depth) {
    skipFrom = -1;
  }
  depth--;
}

void vxListTextSink::file(const char* name, int64_t size, const char* tth) {
  progress->count();
  if (skipFrom >= 0) return;
  if (!usable(name)) return;
  // The line is made whole and handed over at once: a million of them go
  // by here.
  size_t nameLength = strlen(name);
  size_t hashLength = tth != nullptr ? hashTextLength(tth) : 0;
  // A file outside every folder sits under the root: in the text at no
  // tab, and in the outline.
  if (depth == 0)
    outline->rootFiles.push_back(
        {name, size, tth != nullptr ? std::string(tth, hashLength) : std::string()});
  line.resize(static_cast<size_t>(depth) + nameLength + 24 + hashLength + 2);
  char* at = line.data();
  memset(at, '\t', static_cast<size_t>(depth));
  at += depth;
  memcpy(at, name, nameLength);
  at += nameLength;
  *at++ = '|';
  at = std::to_chars(at, at + 21, size).ptr;
  *at++ = '|';
  if (hashLength > 0) memcpy(at, tth, hashLength);
  at += hashLength;
  *at++ = '\r';
  *at++ = '\n';
  text->append(line.data(), at - line.data());
}

// The list text's separators, the two path separators and control bytes.
bool vxListTextSink::usable(const char* name) {
  bool fits = name[0] != '\0';
  for (const char* c = name; fits && *c; c++)
    fits = static_cast<unsigned char>(*c) >= 0x20 && *c != '|' && *c != '/' && *c != '\\';
  if (!fits) leaveOut(name);
  return fits;
}

// The hash's length when it is base32, as hashes are written, else 0.
size_t vxListTextSink::hashTextLength(const char* tth) {
  size_t length = 0;
  for (const char* c = tth; *c; c++, length++)
    if (length == 64 || !((*c >= 'A' && *c <= 'Z') || (*c >= '2' && *c <= '7'))) return 0;
  return length;
}
