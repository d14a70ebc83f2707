#pragma once

#include "kovAlloc.h"

// Holds one kovAlloc block and releases it through kovFree when it goes out
// of scope, so that the allocator's live-block count still sees every block.
// Move-only: exactly one owner at a time. A caller that keeps the block
// longer takes it with release() and frees it itself.
//
// The implicit conversion gives only a const pointer, so that passing an
// owner to kovFree by mistake does not build.
template <typename T = char>
class kovOwned {
 public:
  kovOwned() = default;
  explicit kovOwned(T* block) : block_(block) {}
  ~kovOwned() { reset(); }
  kovOwned(kovOwned&& other) noexcept : block_(other.release()) {}
  kovOwned& operator=(kovOwned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  kovOwned(const kovOwned&) = delete;
  kovOwned& operator=(const kovOwned&) = delete;

  T* get() const { return block_; }
  operator const T*() const { return block_; }

  // Hands the block to the caller, who then releases it with kovFree.
  T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }

  // Frees the held block (if any) and holds the given one.
  void reset(T* block = nullptr) {
    if (block_ != nullptr && block_ != block) kovFree(block_);
    block_ = block;
  }

 private:
  T* block_ = nullptr;
};
