#pragma once

#include <functional>

// The walking interface shared by lists, hash tables and trees. A
// container's Enumerator is made on the stack from a pointer to it (or on the
// heap by its enumerator(), then deleted by the caller); kovValues
// (kovValues.h) wraps one for a range-for. One becomes invalid once its
// container is changed by any means other than the enumerator itself.
class kovEnumerator {
 public:
  using Visitor = std::function<void(void* value)>;
  // Non-zero keeps (retainIf) or drops (removeIf) the value.
  using Predicate = std::function<int(void* value)>;

  virtual bool hasNext() = 0;
  virtual void* next() = 0;
  // Removes the value last returned by next(); the following next() returns
  // the value after it.
  virtual void* remove() = 0;
  virtual void* peek() = 0;
  virtual ~kovEnumerator();

  // Built once here on hasNext(), next() and remove().
  virtual void forEach(const Visitor& visit);
  virtual void retainIf(const Predicate& keep);
  virtual void removeIf(const Predicate& drop);
};
