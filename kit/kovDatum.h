#pragma once

#include <cstdint>

#include "kovHashTable.h"
#include "kovLinkedList.h"

// A generic record: an ordered array of text columns plus optional named
// 32-bit integers, 64-bit integers and pointers. Columns are owned copies;
// named pointers are not owned.
class kovDatum {
 public:
  kovDatum();
  // Copies the first count texts.
  kovDatum(int count, const char* const* texts);
  // One to seven columns, each copied.
  template <typename... More>
  explicit kovDatum(const char* first, More... more) {
    static_assert(sizeof...(more) < 7, "a datum takes at most seven texts here");
    const char* texts[] = {first, more...};
    init(1 + static_cast<int>(sizeof...(more)), texts);
  }
  ~kovDatum();
  kovDatum(const kovDatum&) = delete;
  kovDatum& operator=(const kovDatum&) = delete;

  int argc() const { return argc_; }
  // The stored text, not a copy.
  const char* column(int i) const;
  void setColumn(int i, const char* text);
  // The columns with sep between them; the text is kept by the record until
  // the next join or its destruction.
  const char* join(const char* sep);

  void setIntVal(const char* name, int value);
  int intVal(const char* name);
  bool hasIntVal(const char* name);
  void setInt64Val(const char* name, int64_t value);
  int64_t int64Val(const char* name);
  bool hasInt64Val(const char* name);
  // Replaces an earlier pointer of that name without freeing its pointee.
  void setPtrVal(const char* name, void* value);
  void* ptrVal(const char* name);
  bool hasPtrVal(const char* name);

 private:
  void init(int count, const char* const* texts);

  int argc_ = 0;
  char** argv_ = nullptr;
  char* joined_ = nullptr;
  kovHashTable* intVals = nullptr;
  kovHashTable* int64Vals = nullptr;
  kovHashTable* ptrVals = nullptr;
};

// Splits text into rows on rowSep and each row into columns on colSep. Rows
// with exactly exactColsPerRow columns (any row for -1) become new records in
// a new list; other rows, such as the empty piece after a final row
// separator, are dropped.
kovLinkedList* parseRows(const char* text, const char* rowSep, const char* colSep,
                         int exactColsPerRow);
