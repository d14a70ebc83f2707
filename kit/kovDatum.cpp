#include "kovDatum.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovStrings.h"
#include "kovValues.h"

namespace {

constexpr int kNamedValueBuckets = 7;

kovHashTable* tableFor(kovHashTable*& table) {
  if (table == nullptr) table = new kovHashTable(kNamedValueBuckets);
  return table;
}

bool holds(kovHashTable* table, const char* name) {
  return table != nullptr && table->contains(name);
}

}  // namespace

kovDatum::kovDatum() = default;

kovDatum::kovDatum(int count, const char* const* texts) { init(count, texts); }

void kovDatum::init(int count, const char* const* texts) {
  kovAssert(count >= 0);
  argc_ = count;
  if (count == 0) return;
  argv_ = static_cast<char**>(kovAlloc(static_cast<int>(sizeof(char*)) * count));
  for (int i = 0; i < count; ++i) argv_[i] = copyString(texts[i]);
}

kovDatum::~kovDatum() {
  for (int i = 0; i < argc_; ++i) kovFree(argv_[i]);
  if (argv_ != nullptr) kovFree(argv_);
  if (joined_ != nullptr) kovFree(joined_);
  delete intVals;
  if (int64Vals != nullptr) {
    for (void* value : kovValues(int64Vals)) kovFree(value);
    delete int64Vals;
  }
  delete ptrVals;
}

const char* kovDatum::column(int i) const {
  int argc = argc_;
  kovAssert(i >= 0 && i < argc);
  return argv_[i];
}

void kovDatum::setColumn(int i, const char* text) {
  int argc = argc_;
  kovAssert(i >= 0 && i < argc);
  char* copy = copyString(text);
  kovFree(argv_[i]);
  argv_[i] = copy;
}

const char* kovDatum::join(const char* sep) {
  kovAssert(sep != NULL);
  if (argc_ == 0) return "";
  int sepLength = static_cast<int>(strlen(sep));
  int length = sepLength * (argc_ - 1);
  for (int i = 0; i < argc_; ++i) length += static_cast<int>(strlen(argv_[i]));
  char* text = static_cast<char*>(kovAlloc(length + 1));
  char* out = text;
  for (int i = 0; i < argc_; ++i) {
    if (i > 0) {
      memcpy(out, sep, sepLength);
      out += sepLength;
    }
    int columnLength = static_cast<int>(strlen(argv_[i]));
    memcpy(out, argv_[i], columnLength);
    out += columnLength;
  }
  *out = 0;
  if (joined_ != nullptr) kovFree(joined_);
  joined_ = text;
  return joined_;
}

void kovDatum::setIntVal(const char* name, int value) {
  kovHashTable* table = tableFor(intVals);
  if (table->contains(name)) table->remove(name);
  table->put(name, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

int kovDatum::intVal(const char* name) {
  kovAssert(intVals != NULL && intVals->contains(name));
  return static_cast<int>(reinterpret_cast<intptr_t>(intVals->get(name)));
}

bool kovDatum::hasIntVal(const char* name) { return holds(intVals, name); }

void kovDatum::setInt64Val(const char* name, int64_t value) {
  kovHashTable* table = tableFor(int64Vals);
  if (table->contains(name)) kovFree(table->remove(name));
  auto* block = static_cast<int64_t*>(kovAlloc(static_cast<int>(sizeof(int64_t))));
  *block = value;
  table->put(name, block);
}

int64_t kovDatum::int64Val(const char* name) {
  kovAssert(int64Vals != NULL && int64Vals->contains(name));
  return *static_cast<int64_t*>(int64Vals->get(name));
}

bool kovDatum::hasInt64Val(const char* name) { return holds(int64Vals, name); }

void kovDatum::setPtrVal(const char* name, void* value) {
  kovHashTable* table = tableFor(ptrVals);
  if (table->contains(name)) table->remove(name);
  table->put(name, value);
}

void* kovDatum::ptrVal(const char* name) {
  kovAssert(ptrVals != NULL && ptrVals->contains(name));
  return ptrVals->get(name);
}

bool kovDatum::hasPtrVal(const char* name) { return holds(ptrVals, name); }

kovLinkedList* parseRows(const char* text, const char* rowSep, const char* colSep,
                         int exactColsPerRow) {
  kovAssert(exactColsPerRow >= -1);
  auto* rows = new kovLinkedList;
  if (text[0] == 0) return rows;
  int rowCount = 0;
  char** rowTexts = splited(text, rowSep, &rowCount);
  for (int r = 0; r < rowCount; ++r) {
    int columnCount = 0;
    char** columns = splited(rowTexts[r], colSep, &columnCount);
    if (exactColsPerRow == -1 || columnCount == exactColsPerRow)
      rows->append(new kovDatum(columnCount, columns));
    freeStrings(columns, columnCount);
  }
  freeStrings(rowTexts, rowCount);
  return rows;
}
