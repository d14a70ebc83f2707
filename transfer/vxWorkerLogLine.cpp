#include "vxWorkerLogLine.h"

#include <cstdarg>
#include <cstdio>

std::string workerLogLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string line(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  vsnprintf(line.data(), line.size(), format, again);
  va_end(again);
  line.resize(line.size() - 1);
  return line;
}
