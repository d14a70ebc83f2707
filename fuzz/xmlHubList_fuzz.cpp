#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovLinkedList.h"
#include "vxHubListSource.h"
#include "vxXmlHubList.h"

// An XML hub list as a hostile server gives it, plain or compressed: the
// reader either refuses it with a reason or gives rows that the hub list
// parser reads as nine fields each, and every block comes back.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long before = kovLiveBlockCount();
  const auto* bytes = reinterpret_cast<const char*>(data);
  int64_t length = -1;
  const char* why = nullptr;
  char* text = hubRowsFromXmlList(bytes, static_cast<int64_t>(size), &length, &why);
  if (text == nullptr) {
    kovAssert(why != nullptr);
  } else {
    kovAssert(length >= 0 && static_cast<int64_t>(strlen(text)) == length);
    kovLinkedList* rows = parseRows(text, "\r\n", "|", kHubRowFields);
    for (int i = 0; i < rows->length(); ++i)
      kovAssert(static_cast<kovDatum*>(rows->get(i))->argc() == kHubRowFields);
    freeHubRows(rows);
    kovFree(text);
  }
  kovAssert(kovLiveBlockCount() == before);
  return 0;
}
