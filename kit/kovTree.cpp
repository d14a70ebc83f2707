/*
 * Builds a tree out of hash tables: each node keeps its children in a table keyed by name and
 * points up to its parent. Whole-subtree work goes down through the tables, by recursion for
 * deleting and sorting and with an explicit stack in the enumerators, while paths are put together
 * by climbing the parent pointers. The data pointers are carried along untouched, except that
 * sorting hands them to the caller's comparator and deleteAllData deletes them.
 */
#include "kovTree.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovDatum.h"
#include "kovStrings.h"
#include "kovValues.h"

namespace {

constexpr int kChildBuckets = 7;

}  // namespace

kovTree::kovTree(const char* name, void* data) : kovTree(name, data, nullptr) {}

// Links upward only: the parent's table does not learn of the new node, so a node made this way is
// missing from the parent's walks and is not deleted with it. addChild does both halves.
kovTree::kovTree(const char* name, void* data, kovTree* parent)
    : data_(data),
      name_(copyString(name)),
      children_(new kovHashTable(kChildBuckets)),
      parent_(parent) {}

kovTree::~kovTree() {
  // Deletes the subtree depth first, while the table that lists it still exists. A node does not
  // take itself out of its parent's table, so delete the root, not a child that addChild made.
  for (void* value : kovValues(children_)) delete static_cast<kovTree*>(value);
  delete children_;
  kovFree(name_);
  if (cachedPath_ != nullptr) kovFree(cachedPath_);
}

kovTree* kovTree::addChild(const char* name, void* data) {
  auto* child = new kovTree(name, data, this);
  // put() refuses a name that a sibling already has.
  children_->put(child->name_, child);
  return child;
}

kovTree* kovTree::getChild(int i) {
  // The index follows the current order, so after a sort the same number may mean another child.
  kovAssert(i < numChildren());
  kovAssert(i >= 0);
  return static_cast<kovTree*>(children_->valueAt(i));
}

kovTree* kovTree::findChild(const char* name) {
  if (!children_->contains(name)) return nullptr;
  return static_cast<kovTree*>(children_->get(name));
}

// Only the byte before each name is rewritten, so that names holding the
// separator character keep it.
char* kovTree::getPath(char separator) {
  // Names and parents are set in the constructor and never change, so the kept text needs no
  // rebuilding, only new separators.
  if (cachedPath_ == nullptr) {
    int length = 0;
    // One byte more per node for its separator: a root "a" with a child "bc" needs 3 + 2 = 5
    // bytes, and the NUL comes on top.
    for (kovTree* node = this; node != nullptr; node = node->parent_)
      length += 1 + static_cast<int>(strlen(node->name_));
    cachedPath_ = static_cast<char*>(kovAlloc(length + 1));
    cachedPath_[length] = 0;
    int end = length;
    for (kovTree* node = this; node != nullptr; node = node->parent_) {
      int nameLength = static_cast<int>(strlen(node->name_));
      end -= nameLength;
      memcpy(cachedPath_ + end, node->name_, nameLength);
      --end;
    }
  }
  int end = static_cast<int>(strlen(cachedPath_));
  for (kovTree* node = this; node != nullptr; node = node->parent_) {
    end -= static_cast<int>(strlen(node->name_)) + 1;
    cachedPath_[end] = separator;
  }
  return cachedPath_;
}

kovHashTable::Enumerator* kovTree::childEnumerator() { return children_->enumerator(); }

kovTree::Enumerator* kovTree::enumerator() { return new Enumerator(this); }

kovTree::NodeEnumerator* kovTree::nodeEnumerator() { return new NodeEnumerator(this); }

void kovTree::sortChildren(kovComparitor* comparator) {
  // The table's values are nodes while the caller's comparator expects data, so this adapter,
  // which lives for this call only, unwraps both sides.
  CompositComparitor byData(comparator);
  children_->sortByValue(&byData);
}

void kovTree::sortRecursive(kovComparitor* comparator) {
  sortChildren(comparator);
  int count = numChildren();
  for (int i = 0; i < count; ++i) getChild(i)->sortRecursive(comparator);
}

void kovTree::deleteAllData() {
  // The walk reads data pointers from the nodes and never looks inside a datum, so deleting one
  // does not disturb it. A datum must hang on a single node, or it would be deleted twice.
  for (void* datum : kovValues(this)) delete static_cast<kovDatum*>(datum);
}

int kovTree::CompositComparitor::compare(void* a, void* b) {
  return data_->compare(static_cast<kovTree*>(a)->data_, static_cast<kovTree*>(b)->data_);
}

kovTree::Enumerator::Enumerator(kovTree* start) { stack_.push(start); }

bool kovTree::Enumerator::hasNext() { return !stack_.isEmpty(); }

kovTree* kovTree::Enumerator::nextNode() {
  kovAssert(hasNext());
  auto* node = static_cast<kovTree*>(stack_.pop());
  int count = node->numChildren();
  // The last child pushed is popped first: a root with children a and b yields root, b with its
  // subtree, then a. Children added to a node after it was returned are not visited.
  for (int i = 0; i < count; ++i) stack_.push(node->getChild(i));
  return node;
}

kovTree* kovTree::Enumerator::peekNode() {
  kovAssert(hasNext());
  return static_cast<kovTree*>(stack_.top());
}

// A node without data yields null here, so the end of the walk shows in hasNext, not in a null
// value.
void* kovTree::Enumerator::next() { return nextNode()->data_; }

void* kovTree::Enumerator::peek() { return peekNode()->data_; }

void* kovTree::Enumerator::remove() { return nullptr; }

void* kovTree::NodeEnumerator::next() { return nextNode(); }

void* kovTree::NodeEnumerator::peek() { return peekNode(); }
