#pragma once

#include "kovComparitor.h"
#include "kovEnumerator.h"
#include "kovLinkedList.h"

// A dictionary from text keys (copied, owned by the table) to untyped values
// (never owned) that remembers insertion order: enumeration and valueAt()
// follow the order in which keys were put, or the order of the last
// sortByValue().
class kovHashTable {
 public:
  // One entry.
  struct HashChain {
    char* key;
    void* value;
    HashChain* next;
    kovLinkedList::Node* orderNode;
    unsigned int fullHash;
  };

  class Enumerator : public kovEnumerator {
   public:
    explicit Enumerator(kovHashTable* table);
    bool hasNext() override;
    void* next() override;
    void* remove() override;
    void* peek() override;
    // The key of the entry last returned by next(); the table's own copy,
    // valid until that entry is removed.
    const char* currentKey();

   private:
    HashChain* last = nullptr;
    kovHashTable* table_;
    kovLinkedList::Enumerator order_;
  };

  // Orders entries by their values with the held comparator (not owned).
  class CompositComparitor : public kovComparitor {
   public:
    explicit CompositComparitor(kovComparitor* values) : values_(values) {}
    int compare(void* a, void* b) override;

   private:
    kovComparitor* values_;
  };

  explicit kovHashTable(int tableSize);
  kovHashTable(const kovHashTable&) = delete;
  kovHashTable& operator=(const kovHashTable&) = delete;

  // The key must not be present yet; to replace a value, remove it first.
  virtual void put(const char* key, void* value);
  virtual void* remove(const char* key);
  virtual void* get(const char* key);
  // The value of the i-th entry in enumeration order.
  virtual void* valueAt(int i);
  virtual Enumerator* enumerator();
  virtual ~kovHashTable();
  // With alsoFromOrder false the entry stays in the order list for the
  // caller to drop (the enumerator's remove does this).
  virtual void* removeKey(const char* key, bool alsoFromOrder);

  bool contains(const char* key);
  int numItems() const { return order_.length(); }
  // Stable ascending order of the values.
  void sortByValue(kovComparitor* comparator);
  // The bucket of a key: the sum of its bytes modulo the bucket count.
  int hashCode(const char* key) const;
  // Prints one line of "#" per bucket, one "#" per entry.
  void printDistribution();

 private:
  HashChain* find(const char* key, unsigned int fullHash);
  HashChain** slotOf(unsigned int fullHash);
  void growIfCrowded();

  int tableSize;
  kovLinkedList order_;
  // Lookups go through a private index that grows with the table, so that a
  // table of many thousand keys keeps short chains; tableSize stays the
  // bucket count the table reports.
  HashChain** slots_;
  int slotCount_;
};
