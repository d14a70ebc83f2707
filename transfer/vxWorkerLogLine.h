#pragma once

#include <string>

// A printf-style line made on a worker thread, which may take no block from
// the checked allocator: the thread gathers such lines, and the loop's
// thread hands them to vxLog once the work is taken up.
std::string workerLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
