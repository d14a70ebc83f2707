#pragma once

#include "kovLinkedList.h"

// A last-in first-out stack of untyped values; it never owns them.
class kovStack {
 public:
  virtual ~kovStack() = default;
  void push(void* value) { list_.addFirst(value); }
  void* pop() { return list_.removeAt(0); }
  void* top() { return list_.get(0); }
  bool isEmpty() const { return list_.length() == 0; }

 private:
  kovLinkedList list_;
};
