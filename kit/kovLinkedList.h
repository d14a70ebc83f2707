#pragma once

#include "kovEnumerator.h"

class kovComparitor;

// A circular doubly linked list of untyped values around a sentinel node. It
// never owns its values. A one-entry position cache makes get() over
// consecutive indexes cheap.
class kovLinkedList {
 public:
  struct Node {
    Node* prev;
    Node* next;
    void* value;
  };

  class Enumerator : public kovEnumerator {
   public:
    explicit Enumerator(kovLinkedList* list);
    bool hasNext() override;
    void* next() override;
    void* remove() override;
    void* peek() override;
    // Inserts right after the current item; the next next() returns it.
    virtual void insert(void* value);

   private:
    Node* cNode;
    kovLinkedList* parent;
  };

  kovLinkedList();
  ~kovLinkedList();
  kovLinkedList(const kovLinkedList&) = delete;
  kovLinkedList& operator=(const kovLinkedList&) = delete;

  int length() const { return length_; }
  // A negative index counts from the end: -1 is the last item.
  void* get(int i);
  void addFirst(void* value);
  void append(void* value);
  // Steps i nodes forward (or -i backward) from the sentinel and inserts
  // after the node reached: 0 is the front, -1 the end, -2 before the last.
  void insertAt(int i, void* value);
  void* removeAt(int i);
  // Removes the first item holding this very pointer.
  void* remove(void* value);
  void clear();
  Enumerator* enumerator();
  // A new kovAlloc block of the values in list order (a block even for an
  // empty list).
  void** toArray(int* count);
  // Stable and ascending: an item that compares after another ends after it.
  void sort(kovComparitor* comparator);

  void removeAll(kovLinkedList* other);
  void removeAll(kovEnumerator* values);
  // Each value goes to the front in turn, so they end up reversed.
  void addAllFirst(kovLinkedList* other);
  void addAllFirst(kovEnumerator* values);
  void appendAll(kovLinkedList* other);
  void appendAll(kovEnumerator* values);

  // The lines of a text file as new texts, in reverse file order (each line is
  // added at the front). A missing file is created empty.
  static kovLinkedList* readLines(const char* path);
  // Replaces the file with one line per value, in list order.
  static bool writeLines(kovLinkedList* list, const char* path);

  // For containers that keep the node of each of their items: append and
  // return the new node, and unlink a node of this list in constant time.
  Node* appendNode(void* value);
  void removeNode(Node* node);
  // The node of the first item (the sentinel when empty) and the sentinel,
  // for walking nodes directly.
  Node* firstNode() { return head->next; }
  Node* sentinel() { return head; }

 private:
  Node* nodeAt(int i);
  Node* stepFromHead(int steps);
  Node* newNodeAfter(Node* where, void* value);

  Node* head;
  int length_ = 0;
  Node* cacheNode_ = nullptr;
  int cacheIndex_ = 0;
};
