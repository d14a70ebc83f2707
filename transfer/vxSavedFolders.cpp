/*
 * Packs walked folders into a byte string and plays that string back as a folder source. The bytes
 * carry no tags, so record() and decode() must agree on each field's type and order, and folders
 * must be obtained in the order they were recorded. The first mismatch sets damaged for good, and
 * from then on root() gives null and obtain() gives empty folders.
 */
#include "vxSavedFolders.h"

#include <iterator>
#include <utility>

namespace {
using Item = vxFolderListing::Item;
using ItemType = vxFolderListing::ItemType;
using LeftOut = vxFolderListing::LeftOut;
using Opened = vxWalkedFolder::Opened;
}  // namespace

void vxSavedFolders::record(const vxWalkedFolder& folder, std::string* out) {
  // Copies the value's bytes in the machine's own order. The casts at the calls fix the widths
  // that get() reads back.
  auto put = [out](const auto& value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  put(static_cast<uint8_t>(folder.opened));
  put(static_cast<int32_t>(folder.error));
  put(folder.modified);
  if (folder.opened != Opened::read) return;
  put(static_cast<uint32_t>(folder.leftOut.size()));
  for (const LeftOut& name : folder.leftOut) {
    // The reason is stored as its index in kLeftOutReasons, so the order of that table is part of
    // the format.
    uint8_t reason = 0;
    while (vxFolderListing::kLeftOutReasons[reason] != name.why) reason++;
    put(reason);
    put(static_cast<uint32_t>(name.name.size()));
    out->append(name.name);
  }
  put(static_cast<uint32_t>(folder.entries.items.size()));
  for (const Item& item : folder.entries.items) {
    // One bit per property: a folder that is in both lists, with knownType unset, gives 1 + 2 + 4
    // = 7.
    put(static_cast<uint8_t>((item.type == ItemType::folder ? 1 : 0) | (item.plain ? 2 : 0) |
                             (item.xml ? 4 : 0) | (item.knownType ? 8 : 0)));
    put(item.size);
    put(item.modified);
    const char* name = folder.entries.diskName(item);
    uint32_t length = static_cast<uint32_t>(strlen(name));
    put(length);
    out->append(name, length);
  }
}

std::shared_ptr<vxWalkedFolder> vxSavedFolders::root(const char* folder) {
  (void)folder;
  // Takes one byte ahead of the folder's own record: 1 gives an empty folder for obtain() to fill,
  // 0 gives null without counting as damage.
  uint8_t opened = 0;
  if (!get(&opened) || opened > 1) damaged = true;
  if (damaged || opened == 0) return nullptr;
  return std::make_shared<vxWalkedFolder>();
}

void vxSavedFolders::obtain(const std::shared_ptr<vxWalkedFolder>& folder) {
  if (damaged || !decode(folder.get())) {
    // decode() may have filled part of the folder before it failed, so all of that is cleared. The
    // state still becomes done below.
    damaged = true;
    folder->opened = Opened::vanished;
    folder->entries.items.clear();
    folder->leftOut.clear();
    folder->children.clear();
  }
  folder->state.store(vxWalkedFolder::done, std::memory_order_relaxed);
}

bool vxSavedFolders::getName(std::string* name) {
  uint32_t length = 0;
  // The length is checked against the bytes left before any is touched: 5 with 3 bytes left fails.
  // An embedded zero is refused because names are used as C strings.
  if (!get(&length) || length == 0 || length > static_cast<size_t>(end - at) ||
      memchr(at, '\0', length) != nullptr)
    return false;
  name->assign(at, length);
  at += length;
  return true;
}

bool vxSavedFolders::decode(vxWalkedFolder* folder) {
  uint8_t opened = 0;
  int32_t error = 0;
  // The range is checked before the cast to the enum, with Opened::read as the highest value
  // allowed.
  if (!get(&opened) || !get(&error) || !get(&folder->modified) ||
      opened > static_cast<uint8_t>(Opened::read))
    return false;
  folder->opened = static_cast<Opened>(opened);
  folder->error = error;
  if (folder->opened != Opened::read) return true;
  uint32_t count = 0;
  if (!get(&count)) return false;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t reason = 0;
    std::string name;
    if (!get(&reason) || reason >= std::size(vxFolderListing::kLeftOutReasons) || !getName(&name))
      return false;
    folder->leftOut.push_back({vxFolderListing::kLeftOutReasons[reason], std::move(name)});
  }
  if (!get(&count)) return false;
  for (uint32_t i = 0; i < count; i++)
    if (!decodeItem(&folder->entries)) return false;
  folder->makeChildren();
  return true;
}

// Lays the entry out as vxFolderListing::read does: the name on disk, then
// its Latin-1 form when it goes into the plain list.
bool vxSavedFolders::decodeItem(vxFolderListing* entries) {
  uint8_t flags = 0;
  Item item{};
  std::string name;
  if (!get(&flags) || !get(&item.size) || !get(&item.modified) || !getName(&name)) return false;
  item.type = flags & 1 ? ItemType::folder : ItemType::file;
  item.plain = (flags & 2) != 0;
  item.xml = (flags & 4) != 0;
  item.knownType = (flags & 8) != 0;
  int64_t length = static_cast<int64_t>(name.size());
  // Room for both forms with their terminators: a name of 3 bytes reserves 8, 4 for the disk form
  // and up to 4 for the Latin-1 form.
  if (!entries->names.reserve(2 * length + 2)) return false;
  item.disk = static_cast<uint32_t>(entries->names.used);
  entries->names.append(name.c_str(), length + 1);
  item.latin = static_cast<uint32_t>(entries->names.used);
  int latinLength = 0;
  bool latin1 =
      vxFolderListing::latin1Name(name.c_str(), entries->names.data + item.latin, &latinLength);
  // An entry marked plain must have a Latin-1 form; one without it contradicts its flags and
  // counts as damage.
  if (item.plain && !latin1) return false;
  item.latinLength = item.plain ? latinLength : 0;
  // For "abc" the Latin-1 form starts 4 bytes after the disk form and takes 4 if plain; otherwise
  // just 1, the empty string written below over whatever the conversion left.
  entries->names.used += item.latinLength + 1;
  if (!item.plain) entries->names.data[item.latin] = '\0';
  *entries->add() = item;
  return true;
}
