#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hubComparitor.h"
#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "vxHubListSource.h"

// A hub list as a web server or a damaged file gives it: the bytes go
// through the Latin-1 conversion and the row parser, the rows are sorted by
// every column, and the recent and favourite rules run on them. Nothing may
// fault, every row must have nine fields, and every block must come back.

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The sorter logs each comparison.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  long before = kovLiveBlockCount();
  const char* contentType = (data[0] & 1) ? "text/plain; charset=iso-8859-1" : "text/plain";
  int64_t length = 0;
  char* text = latin1FromDocument(reinterpret_cast<const char*>(data) + 1,
                                  static_cast<int64_t>(size - 1), contentType, &length);
  kovAssert(length >= 0 && length <= static_cast<int64_t>(size - 1));
  for (int64_t i = 0; i < length; ++i)
    if (text[i] == 0) text[i] = '_';
  kovLinkedList* rows = parseRows(text, "\r\n", "|", kHubRowFields);
  kovFree(text);

  for (int column = 0; column < kHubRowFields; ++column) {
    hubComparitor sorter(column, (data[0] & 2) != 0);
    rows->sort(&sorter);
  }
  kovLinkedList* recent = new kovLinkedList;
  kovLinkedList* favorites = new kovLinkedList;
  for (int i = 0; i < rows->length(); ++i) {
    auto* row = static_cast<kovDatum*>(rows->get(i));
    kovAssert(row->argc() == kHubRowFields);
    addRecentHub(recent, hubRowForAddress(row->column(1), rows), nullptr);
    kovAssert(recent->length() <= 10);
  }
  addFavoriteHubs(favorites, rows, nullptr);
  kovAssert(favorites->length() == rows->length());
  freeHubRows(favorites);
  freeHubRows(recent);
  freeHubRows(rows);
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
