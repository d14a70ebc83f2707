/*
 * Stores users in an arrival-ordered array and finds them by nick through a hash index with linear
 * probing. The index holds positions plus one, so a zeroed slot is an empty one. Removing a user
 * repairs the index in place and leaves a hole in the array. pack() closes the holes, which shifts
 * positions, and therefore rebuilds the whole index.
 */
#include "vxUserTable.h"

#include <cstring>

#include "kovAlloc.h"
#include "kovOwned.h"
#include "kovStrings.h"
#include "vxMessage.h"
#include "vxUser.h"

namespace {

constexpr int kFirstCapacity = 16;

template <typename T>
T* newZeroed(int count) {
  int bytes = static_cast<int>(sizeof(T)) * count;
  T* block = static_cast<T*>(kovAlloc(bytes));
  memset(block, 0, static_cast<size_t>(bytes));
  return block;
}

}  // namespace

vxUserTable::~vxUserTable() { clear(); }

uint32_t vxUserTable::slotOfNick(const char* nick) const {
  uint32_t slot = textHash(nick) & mask();
  // Ends at the nick's slot or at the empty slot where it would go. An empty slot is always met,
  // because the index has at least twice as many slots as the array has positions.
  while (slots_[slot] != kEmpty && strcmp(users_[slots_[slot] - 1]->getNick(), nick) != 0)
    slot = (slot + 1) & mask();
  return slot;
}

vxUser* vxUserTable::get(const char* nick) const {
  kovAssert(nick != nullptr);
  // Before the first add() and after clear() there is no index to probe.
  if (count_ == 0) return nullptr;
  uint32_t slot = slotOfNick(nick);
  return slots_[slot] == kEmpty ? nullptr : users_[slots_[slot] - 1];
}

void vxUserTable::add(vxUser* user) {
  kovAssert(user != nullptr && !contains(user->getNick()));
  // Must come before the slot is looked up, since packing replaces both the array and the index.
  reserveOne();
  users_[used_] = user;
  slots_[slotOfNick(user->getNick())] = static_cast<uint32_t>(used_ + 1);
  used_++;
  count_++;
}

bool vxUserTable::remove(const char* nick) {
  if (get(nick) == nullptr) return false;
  removeAt(static_cast<int>(slots_[slotOfNick(nick)] - 1));
  return true;
}

// Backward-shift deletion: the later members of the probe run move up into
// the hole when their home slot allows, so that no run is ever broken.
void vxUserTable::removeAt(int position) {
  uint32_t hole = slotOfNick(users_[position]->getNick());
  slots_[hole] = kEmpty;
  for (uint32_t next = (hole + 1) & mask(); slots_[next] != kEmpty; next = (next + 1) & mask()) {
    uint32_t home = textHash(users_[slots_[next] - 1]->getNick()) & mask();
    // An entry may fill the hole unless its home lies after the hole and up to next, counted
    // around the end. With 16 slots, hole 15 and next 0, an entry with home 15 moves, but one with
    // home 0 stays, as a probe from 0 would miss it in 15.
    bool movable = next > hole ? (home <= hole || home > next) : (home <= hole && home > next);
    if (!movable) continue;
    slots_[hole] = slots_[next];
    slots_[next] = kEmpty;
    hole = next;
  }
  // Deleted only now, because finding the hole needed this user's nick.
  delete users_[position];
  users_[position] = nullptr;
  count_--;
  removals_++;
  while (used_ > 0 && users_[used_ - 1] == nullptr) used_--;
}

void vxUserTable::clear() {
  if (count_ > 0) removals_++;
  for (int i = 0; i < used_; i++) delete users_[i];
  if (users_ != nullptr) kovFree(users_);
  if (slots_ != nullptr) kovFree(slots_);
  users_ = nullptr;
  slots_ = nullptr;
  used_ = capacity_ = count_ = slotCount_ = 0;
}

void vxUserTable::keepOnly(const vxMessage* nickList) {
  kovAssert(nickList != nullptr);
  if (count_ == 0) return;
  kovOwned<bool> listed(newZeroed<bool>(used_));
  for (int i = 0; i < nickList->getArgc(); i++) {
    uint32_t slot = slotOfNick(nickList->getArg(i));
    if (slots_[slot] != kEmpty) listed.get()[slots_[slot] - 1] = true;
  }
  int before = count_;
  for (int i = 0; i < used_; i++) {
    if (users_[i] == nullptr || listed.get()[i]) continue;
    // The index still points at the deleted users until pack() rebuilds it, so no lookup may
    // happen in between.
    delete users_[i];
    users_[i] = nullptr;
    count_--;
  }
  if (count_ == before) return;
  removals_++;
  pack(capacity_);
}

void vxUserTable::reserveOne() {
  if (used_ < capacity_) return;
  if (capacity_ == 0) return pack(kFirstCapacity);
  // Packing pays for itself once it frees half the array; otherwise grow.
  pack(count_ <= capacity_ / 2 ? capacity_ : capacity_ * 2);
}

void vxUserTable::pack(int newCapacity) {
  vxUser** packed = newZeroed<vxUser*>(newCapacity);
  int kept = 0;
  for (int i = 0; i < used_; i++)
    if (users_[i] != nullptr) packed[kept++] = users_[i];
  if (users_ != nullptr) kovFree(users_);
  users_ = packed;
  used_ = kept;
  capacity_ = newCapacity;
  int slotCount = kFirstCapacity;
  while (slotCount < 2 * capacity_) slotCount *= 2;
  rebuildIndex(slotCount);
}

// Expects an array without holes, as pack() leaves it, because the nick of each position below
// used_ is read.
void vxUserTable::rebuildIndex(int slotCount) {
  if (slots_ != nullptr) kovFree(slots_);
  slots_ = newZeroed<uint32_t>(slotCount);
  slotCount_ = slotCount;
  for (int i = 0; i < used_; i++)
    slots_[slotOfNick(users_[i]->getNick())] = static_cast<uint32_t>(i + 1);
}
