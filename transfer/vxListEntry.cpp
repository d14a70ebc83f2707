#include "vxListEntry.h"

#include "kovStrings.h"

namespace {
constexpr int kMaxSizeDigits = 19;

// A size is a plain non-negative decimal that fits in 64 bits; anything else
// (a sign, a stray byte, a number that would wrap) reads as 0, so that no
// negative or wrapped length ever reaches a download.
int64_t parseSize(const char* text) {
  int length = static_cast<int>(strlen(text));
  if (!isAllDigits(text) || length > kMaxSizeDigits) return 0;
  return parseInt64(text, 10);
}
}  // namespace

vxListEntry parseListEntry(const char* entry, bool utf8Names) {
  const char* firstBar = strchr(entry, '|');
  vxListEntry file{std::string(entry, static_cast<size_t>(firstBar - entry)), 0, ""};
  const char* bar = utf8Names ? strchr(firstBar + 1, '|') : nullptr;
  std::string sizeText = bar != nullptr
                             ? std::string(firstBar + 1, static_cast<size_t>(bar - firstBar - 1))
                             : std::string(strrchr(entry, '|') + 1);
  file.size = parseSize(sizeText.c_str());
  if (bar != nullptr) file.hash = bar + 1;
  return file;
}

int listLineTabs(const char* line, int length) {
  int tabs = 0;
  while (tabs < length && line[tabs] == '\t') tabs++;
  return tabs;
}

std::string listNameVariant(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}
