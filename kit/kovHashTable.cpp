#include "kovHashTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxLog.h"

namespace {

constexpr int kFirstSlotCount = 16;

unsigned int fullHashOf(const char* key) { return textHash(key); }

kovHashTable::HashChain** newSlots(int count) {
  int bytes = static_cast<int>(sizeof(kovHashTable::HashChain*)) * count;
  auto** slots = static_cast<kovHashTable::HashChain**>(kovAlloc(bytes));
  memset(slots, 0, bytes);
  return slots;
}

}  // namespace

kovHashTable::kovHashTable(int tableSize)
    : tableSize(tableSize), slots_(newSlots(kFirstSlotCount)), slotCount_(kFirstSlotCount) {
  kovAssert(tableSize > 0);
}

kovHashTable::~kovHashTable() {
  for (kovLinkedList::Node* node = order_.firstNode(); node != order_.sentinel();
       node = node->next) {
    auto* entry = static_cast<HashChain*>(node->value);
    kovFree(entry->key);
    delete entry;
  }
  kovFree(slots_);
}

int kovHashTable::hashCode(const char* key) const {
  // Added without signed overflow; the 32-bit signed sum wraps as it would
  // in two's complement.
  uint32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p)
    sum += *p;
  int hashCode = static_cast<int32_t>(sum) % tableSize;
  kovAssert(hashCode < tableSize && hashCode >= 0);
  return hashCode;
}

kovHashTable::HashChain** kovHashTable::slotOf(unsigned int fullHash) {
  return &slots_[fullHash & static_cast<unsigned int>(slotCount_ - 1)];
}

kovHashTable::HashChain* kovHashTable::find(const char* key, unsigned int fullHash) {
  for (HashChain* entry = *slotOf(fullHash); entry != nullptr; entry = entry->next) {
    if (entry->fullHash == fullHash && strcmp(entry->key, key) == 0) return entry;
  }
  return nullptr;
}

// Doubles the index once there are more entries than slots. Enumeration
// follows the order list, so the new layout changes nothing a caller sees.
void kovHashTable::growIfCrowded() {
  if (numItems() < slotCount_) return;
  HashChain** old = slots_;
  int oldCount = slotCount_;
  slotCount_ *= 2;
  slots_ = newSlots(slotCount_);
  for (int s = 0; s < oldCount; ++s) {
    HashChain* entry = old[s];
    while (entry != nullptr) {
      HashChain* following = entry->next;
      HashChain** slot = slotOf(entry->fullHash);
      entry->next = *slot;
      *slot = entry;
      entry = following;
    }
  }
  kovFree(old);
}

bool kovHashTable::contains(const char* key) {
  kovAssert(key != NULL);
  return find(key, fullHashOf(key)) != nullptr;
}

void kovHashTable::put(const char* key, void* value) {
  kovAssert((key != NULL) && !contains(key));
  hashCode(key);  // checks the bucket range, as every key must fit one
  growIfCrowded();
  unsigned int fullHash = fullHashOf(key);
  HashChain** slot = slotOf(fullHash);
  auto* entry = new HashChain{copyString(key), value, *slot, nullptr, fullHash};
  *slot = entry;
  entry->orderNode = order_.appendNode(entry);
}

void* kovHashTable::get(const char* key) {
  kovAssert(key != NULL);
  HashChain* entry = find(key, fullHashOf(key));
  if (entry == nullptr) {
    kovAssert(contains(key));
    kovAssert(false && "asked a hash table for a key it didn't contain");
  }
  return entry->value;
}

void* kovHashTable::remove(const char* key) { return removeKey(key, true); }

void* kovHashTable::removeKey(const char* key, bool alsoFromOrder) {
  kovAssert((key != NULL) && contains(key));
  unsigned int fullHash = fullHashOf(key);
  HashChain** link = slotOf(fullHash);
  while (*link != nullptr && !((*link)->fullHash == fullHash && strcmp((*link)->key, key) == 0))
    link = &(*link)->next;
  HashChain* tmpBucket = *link;
  kovAssert(tmpBucket != NULL && "there is probably a concerency issue");
  *link = tmpBucket->next;
  if (alsoFromOrder) order_.removeNode(tmpBucket->orderNode);
  void* value = tmpBucket->value;
  // The key may be the entry's own copy (the enumerator passes it): it is not
  // read again below.
  kovFree(tmpBucket->key);
  delete tmpBucket;
  return value;
}

void* kovHashTable::valueAt(int i) {
  kovAssert(i < numItems() && i >= 0);
  return static_cast<HashChain*>(order_.get(i))->value;
}

kovHashTable::Enumerator* kovHashTable::enumerator() { return new Enumerator(this); }

void kovHashTable::sortByValue(kovComparitor* comparator) {
  CompositComparitor byValue(comparator);
  order_.sort(&byValue);
  // The sort moves entries between the order list's nodes.
  for (kovLinkedList::Node* node = order_.firstNode(); node != order_.sentinel(); node = node->next)
    static_cast<HashChain*>(node->value)->orderNode = node;
}

void kovHashTable::printDistribution() {
  kovOwned<int> countsBlock(static_cast<int*>(kovAlloc(static_cast<int>(sizeof(int)) * tableSize)));
  int* counts = countsBlock.get();
  memset(counts, 0, sizeof(int) * tableSize);
  for (kovLinkedList::Node* node = order_.firstNode(); node != order_.sentinel(); node = node->next)
    ++counts[hashCode(static_cast<HashChain*>(node->value)->key)];
  std::string buckets;
  for (int b = 0; b < tableSize; ++b) buckets.append(static_cast<size_t>(counts[b]), '#') += '\n';
  vxLog(vxLogLevel::info,
        "----------- Hash Table Distrobution ------------\n%s"
        "------------------------------------------------",
        buckets.c_str());
}

int kovHashTable::CompositComparitor::compare(void* a, void* b) {
  return values_->compare(static_cast<HashChain*>(a)->value, static_cast<HashChain*>(b)->value);
}

kovHashTable::Enumerator::Enumerator(kovHashTable* table) : table_(table), order_(&table->order_) {}

bool kovHashTable::Enumerator::hasNext() { return order_.hasNext(); }

void* kovHashTable::Enumerator::next() {
  last = static_cast<HashChain*>(order_.next());
  return last->value;
}

void* kovHashTable::Enumerator::peek() {
  kovAssert(hasNext());
  return static_cast<HashChain*>(order_.peek())->value;
}

void* kovHashTable::Enumerator::remove() {
  kovAssert(last != NULL);
  HashChain* gone = last;
  last = nullptr;
  order_.remove();
  return table_->removeKey(gone->key, false);
}

const char* kovHashTable::Enumerator::currentKey() {
  kovAssert(last != NULL);
  return last->key;
}
