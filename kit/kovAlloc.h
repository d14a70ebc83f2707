#pragma once

#include <cstddef>

// The checked allocator. Every text, array and byte buffer of the program is
// a block from kovAlloc: a header and guard bytes surround the payload, every
// live block is recorded, and kovFree verifies the guards, so overruns,
// double releases and stray pointers are caught where they are released.

void* kovAlloc(int size);
void kovFree(void* pointer);
void* kovRealloc(void* pointer, int oldSize, int newSize);

bool noLeakedBlocks();
bool verifyHeap();
bool noOverRuns();

// Number of live blocks; the test support compares it before and after each
// test so that a leak shows in the test that caused it.
long kovLiveBlockCount();

// Prints the leak report: nothing when no block is live.
void kovReportLeaks();

// Reports a failed assertion and ends the process.
[[noreturn]] void kovAssertionFailed(const char* condition, const char* file, int line,
                                     const char* function);

#define kovAssert(condition) \
  ((condition) ? (void)0 : kovAssertionFailed(#condition, "", __LINE__, ""))

// Releases through a variable and poisons it, so that a stale use faults at a
// recognisable address.
#define kovFreeAndPoison(variable)                                        \
  do {                                                                    \
    kovFree(variable);                                                    \
    *reinterpret_cast<void**>(&(variable)) = reinterpret_cast<void*>(0x77777777); \
  } while (0)

#define kovDeleteAndPoison(variable)                                      \
  do {                                                                    \
    delete (variable);                                                    \
    *reinterpret_cast<void**>(&(variable)) = reinterpret_cast<void*>(0x99999999); \
  } while (0)
