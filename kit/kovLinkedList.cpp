#include "kovLinkedList.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovAlloc.h"
#include "kovComparitor.h"
#include "kovFiles.h"
#include "kovOwned.h"

namespace {

int magnitude(int v) { return v < 0 ? -v : v; }

}  // namespace

kovLinkedList::kovLinkedList() : head(new Node{nullptr, nullptr, nullptr}) {
  head->prev = head;
  head->next = head;
}

kovLinkedList::~kovLinkedList() {
  clear();
  delete head;
}

kovLinkedList::Node* kovLinkedList::nodeAt(int i) {
  for (;;) {
    kovAssert((i > 0 ? i : (-1 * i)) < length());
    if (cacheNode_ != nullptr && i >= 0 && magnitude(cacheIndex_ - i) < magnitude(i) &&
        magnitude(i - cacheIndex_) < magnitude(i - length_)) {
      Node* node = cacheNode_;
      for (int k = cacheIndex_; k < i; ++k) node = node->next;
      for (int k = cacheIndex_; k > i; --k) node = node->prev;
      cacheNode_ = node;
      cacheIndex_ = i;
      return node;
    }
    if (i > length_ / 2) {
      i -= length_;
      continue;
    }
    Node* node = head;
    if (i >= 0) {
      for (int k = 0; k <= i; ++k) node = node->next;
    } else {
      for (int k = 0; k < -i; ++k) node = node->prev;
    }
    cacheNode_ = node;
    cacheIndex_ = i >= 0 ? i : i + length_;
    return node;
  }
}

void* kovLinkedList::get(int i) { return nodeAt(i)->value; }

kovLinkedList::Node* kovLinkedList::stepFromHead(int steps) {
  Node* node = head;
  for (int k = 0; k < steps; ++k) node = node->next;
  for (int k = 0; k > steps; --k) node = node->prev;
  return node;
}

kovLinkedList::Node* kovLinkedList::newNodeAfter(Node* where, void* value) {
  Node* node = new Node{where, where->next, value};
  where->next->prev = node;
  where->next = node;
  ++length_;
  cacheNode_ = nullptr;
  return node;
}

void kovLinkedList::addFirst(void* value) { newNodeAfter(head, value); }

void kovLinkedList::append(void* value) { newNodeAfter(head->prev, value); }

void kovLinkedList::insertAt(int i, void* value) { newNodeAfter(stepFromHead(i), value); }

kovLinkedList::Node* kovLinkedList::appendNode(void* value) {
  return newNodeAfter(head->prev, value);
}

void kovLinkedList::removeNode(Node* node) {
  kovAssert(node != head);
  node->prev->next = node->next;
  node->next->prev = node->prev;
  delete node;
  --length_;
  cacheNode_ = nullptr;
}

void* kovLinkedList::removeAt(int i) {
  kovAssert(i >= 0);
  // Stepping past the last item would reach the sentinel and unlink it.
  kovAssert(i < length());
  Node* node = (i < length_ / 2) ? stepFromHead(i + 1) : stepFromHead(i - length_);
  void* value = node->value;
  removeNode(node);
  return value;
}

void* kovLinkedList::remove(void* value) {
  Node* cNode = head->next;
  while (cNode != head && cNode->value != value) cNode = cNode->next;
  kovAssert(cNode != head && "asked to remove a value that wasn't contained");
  removeNode(cNode);
  return value;
}

void kovLinkedList::clear() {
  Node* node = head->next;
  while (node != head) {
    Node* following = node->next;
    delete node;
    node = following;
  }
  head->next = head;
  head->prev = head;
  length_ = 0;
  cacheNode_ = nullptr;
}

kovLinkedList::Enumerator* kovLinkedList::enumerator() { return new Enumerator(this); }

void** kovLinkedList::toArray(int* count) {
  *count = length_;
  // A block even for an empty list, so that the caller always frees one;
  // the allocator refuses a size of 0, hence one slot at the least.
  int slots = length_ > 0 ? length_ : 1;
  void** array = static_cast<void**>(kovAlloc(static_cast<int>(sizeof(void*)) * slots));
  int k = 0;
  for (Node* node = head->next; node != head; node = node->next) array[k++] = node->value;
  return array;
}

void kovLinkedList::sort(kovComparitor* comparator) {
  if (length_ == 0) return;
  int count = 0;
  kovOwned<void*> arrayBlock(toArray(&count));
  void** array = arrayBlock.get();
  mergeSort(array, count, comparator);
  // The array is descending; refilling the chain back to front leaves the
  // list ascending, as re-inserting each element at the front would, without
  // rebuilding the nodes.
  int k = count - 1;
  for (Node* node = head->next; node != head; node = node->next) node->value = array[k--];
  cacheNode_ = nullptr;
}

void kovLinkedList::removeAll(kovLinkedList* other) {
  Enumerator values(other);
  removeAll(&values);
}

void kovLinkedList::removeAll(kovEnumerator* values) {
  while (values->hasNext()) remove(values->next());
}

void kovLinkedList::addAllFirst(kovLinkedList* other) {
  Enumerator values(other);
  addAllFirst(&values);
}

void kovLinkedList::addAllFirst(kovEnumerator* values) {
  while (values->hasNext()) addFirst(values->next());
}

void kovLinkedList::appendAll(kovLinkedList* other) {
  Enumerator values(other);
  appendAll(&values);
}

void kovLinkedList::appendAll(kovEnumerator* values) {
  while (values->hasNext()) append(values->next());
}

kovLinkedList* kovLinkedList::readLines(const char* path) {
  auto* lines = new kovLinkedList;
  kovFile* file = openFile(path, kovRead | kovCreate | kovText);
  char* line = nullptr;
  while (readLine(&line, file) >= 0) lines->addFirst(line);
  closeFile(file);
  return lines;
}

// The whole text is built first and replaces the file in one step, so that a
// crash mid-save leaves the previous lines in place.
bool kovLinkedList::writeLines(kovLinkedList* list, const char* path) {
  int64_t length = 0;
  for (Node* node = list->head->next; node != list->head; node = node->next)
    length += static_cast<int64_t>(strlen(static_cast<const char*>(node->value))) + 1;
  kovAssert(length < INT32_MAX);
  kovOwned<char> text(static_cast<char*>(kovAlloc(static_cast<int>(length) + 1)));
  char* out = text.get();
  for (Node* node = list->head->next; node != list->head; node = node->next) {
    size_t lineLength = strlen(static_cast<const char*>(node->value));
    memcpy(out, node->value, lineLength);
    out += lineLength;
    *out++ = '\n';
  }
  *out = 0;
  return replaceFileAtomically(path, text, length);
}

kovLinkedList::Enumerator::Enumerator(kovLinkedList* list) : cNode(list->head), parent(list) {}

bool kovLinkedList::Enumerator::hasNext() { return cNode->next != parent->head; }

void* kovLinkedList::Enumerator::next() {
  kovAssert(hasNext());
  cNode = cNode->next;
  return cNode->value;
}

void* kovLinkedList::Enumerator::remove() {
  kovAssert(cNode != parent->head);
  Node* gone = cNode;
  cNode = cNode->prev;
  void* value = gone->value;
  parent->removeNode(gone);
  return value;
}

void* kovLinkedList::Enumerator::peek() {
  kovAssert(hasNext());
  return cNode->next->value;
}

void kovLinkedList::Enumerator::insert(void* value) { parent->newNodeAfter(cNode, value); }
