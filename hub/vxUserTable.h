#pragma once

#include <cstdint>

class vxMessage;
class vxUser;

// The users of one hub by nick, in the order they arrived; the table owns
// them. A hub may list hundreds of thousands of users, so an entry is no
// block of its own: the users sit in one array in arrival order (a removed
// user leaves a hole until the array is packed), and lookups go through an
// open-addressing index of positions in that array.
class vxUserTable {
 public:
  // Walks the users in arrival order. The table must not change during the
  // walk.
  class Iterator {
   public:
    Iterator(vxUser* const* at, vxUser* const* end) : at_(at), end_(end) { skipHoles(); }
    vxUser* operator*() const { return *at_; }
    Iterator& operator++() {
      ++at_;
      skipHoles();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    void skipHoles() {
      while (at_ != end_ && *at_ == nullptr) ++at_;
    }
    vxUser* const* at_;
    vxUser* const* end_;
  };

  vxUserTable() = default;
  // Deletes every user.
  ~vxUserTable();
  vxUserTable(const vxUserTable&) = delete;
  vxUserTable& operator=(const vxUserTable&) = delete;

  int numItems() const { return count_; }
  bool contains(const char* nick) const { return get(nick) != nullptr; }
  // The user of that nick, or null.
  vxUser* get(const char* nick) const;
  // Takes the user, whose nick must not be in the table yet, as the last
  // one. Its nick must not change while it is in the table.
  void add(vxUser* user);
  // Deletes the user of that nick; false when there is none.
  bool remove(const char* nick);
  // Deletes every user.
  void clear();
  // Deletes every user whose nick is none of the message's arguments (a
  // "$NickList"); the others keep their order.
  void keepOnly(const vxMessage* nickList);

  // Grows whenever a user leaves. While it stays the same, users only join
  // at the end, so a walk may start where an earlier one stopped.
  uint64_t removalCount() const { return removals_; }

  Iterator begin() const { return Iterator(users_, users_ + used_); }
  Iterator end() const { return Iterator(users_ + used_, users_ + used_); }

 private:
  static constexpr uint32_t kEmpty = 0;

  uint32_t slotOfNick(const char* nick) const;
  uint32_t mask() const { return static_cast<uint32_t>(slotCount_ - 1); }
  // Takes the user at this position out of the index and the array.
  void removeAt(int position);
  // Makes room for one more position, packing or growing the array.
  void reserveOne();
  // Closes the holes, keeping the order, and rebuilds the index.
  void pack(int newCapacity);
  void rebuildIndex(int slotCount);

  // Users in arrival order, holes (null) where users left.
  vxUser** users_ = nullptr;
  int used_ = 0;
  int capacity_ = 0;
  int count_ = 0;
  // 1 + a position in users_, or kEmpty. A power of two, at least twice
  // used_, so that probe runs stay short.
  uint32_t* slots_ = nullptr;
  int slotCount_ = 0;
  uint64_t removals_ = 0;
};
