#pragma once

// A range over a container's values, for a plain walk without an enumerator
// on the heap:
//
//   for (void* value : kovValues(list)) ...
//
// Works for every container with a nested Enumerator made from a pointer to
// it (kovLinkedList, kovHashTable, kovTree). The enumerator lives in the
// range, on the stack; as with any enumerator, the container must not change
// during the walk. A walk that removes values or needs the current key uses
// the container's Enumerator directly, which may as well be on the stack.
template <typename Enumerator>
class kovValueRange {
 public:
  // Where the walk ends: the iterator knows when it got there.
  struct End {};

  class Iterator {
   public:
    explicit Iterator(Enumerator* walk) : walk_(walk) { advance(); }
    void* operator*() const { return value_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    bool operator!=(End) const { return !done_; }

   private:
    void advance() {
      done_ = !walk_->hasNext();
      if (!done_) value_ = walk_->next();
    }

    Enumerator* walk_;
    void* value_ = nullptr;
    bool done_ = false;
  };

  template <typename Container>
  explicit kovValueRange(Container* container) : walk_(container) {}
  kovValueRange(const kovValueRange&) = delete;
  kovValueRange& operator=(const kovValueRange&) = delete;

  // One walk per range: begin() starts it, so call it once.
  Iterator begin() { return Iterator(&walk_); }
  End end() { return End{}; }

 private:
  Enumerator walk_;
};

template <typename Container>
kovValueRange<typename Container::Enumerator> kovValues(Container* container) {
  return kovValueRange<typename Container::Enumerator>(container);
}
