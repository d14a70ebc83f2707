#pragma once

#include "kovComparitor.h"
#include "kovEnumerator.h"
#include "kovHashTable.h"
#include "kovStack.h"

// An n-ary tree node with a name and an untyped data pointer (never owned).
// Children are kept by name, so sibling names are unique, and in an order:
// insertion order, or the order of the last sort. A node owns its children.
class kovTree {
 public:
  // Pre-order over a subtree, start node first, the children of each node in
  // the reverse of their order. Yields the nodes' data.
  class Enumerator : public kovEnumerator {
   public:
    explicit Enumerator(kovTree* start);
    bool hasNext() override;
    void* next() override;
    // Nodes never leave the tree through an enumerator: does nothing.
    void* remove() override;
    void* peek() override;

   protected:
    kovTree* nextNode();
    kovTree* peekNode();

   private:
    kovStack stack_;
  };

  // The same walk, yielding the nodes themselves.
  class NodeEnumerator : public Enumerator {
   public:
    explicit NodeEnumerator(kovTree* start) : Enumerator(start) {}
    void* next() override;
    void* peek() override;
  };

  // Orders nodes by their data with the held comparator (not owned).
  class CompositComparitor : public kovComparitor {
   public:
    explicit CompositComparitor(kovComparitor* data) : data_(data) {}
    int compare(void* a, void* b) override;

   private:
    kovComparitor* data_;
  };

  kovTree(const char* name, void* data);
  kovTree(const char* name, void* data, kovTree* parent);
  ~kovTree();
  kovTree(const kovTree&) = delete;
  kovTree& operator=(const kovTree&) = delete;

  // The name must not be used by a sibling yet.
  kovTree* addChild(const char* name, void* data);
  int numChildren() const { return children_->numItems(); }
  kovTree* getChild(int i);
  // The child of that name, or null.
  kovTree* findChild(const char* name);
  bool hasChild(const char* name) { return children_->contains(name); }
  kovTree* getParent() const { return parent_; }
  void* getData() const { return data_; }
  void setData(void* data) { data_ = data; }
  const char* getName() const { return name_; }

  // The separator, the root's name, then separator and name of every node
  // down to this one. Built on the first call and kept by the node; each call
  // rewrites the separators of that kept text in place and returns it.
  char* getPath(char separator);

  // A kovHashTable::Enumerator over the children, in their order.
  kovHashTable::Enumerator* childEnumerator();
  Enumerator* enumerator();
  NodeEnumerator* nodeEnumerator();

  // Stable ascending order of the children by their data.
  void sortChildren(kovComparitor* comparator);
  void sortRecursive(kovComparitor* comparator);
  // For trees whose data are kovDatum rows: deletes every non-null data of
  // the subtree. The pointers are left dangling, so delete the tree next.
  void deleteAllData();

 private:
  void* data_;
  char* name_;
  char* cachedPath_ = nullptr;
  kovHashTable* children_;
  kovTree* parent_;
};
