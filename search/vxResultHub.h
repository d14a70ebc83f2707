#pragma once

// The last field of a received "$SR": the hub's name and its address in
// parentheses, "Hub Name (ip:port)". Current clients put the file's content
// hash where the name goes, "TTH:<39 base32 letters> (ip:port)"; such a
// result names no hub, so only its address can find the hub it came from.
class vxResultHub {
 public:
  static constexpr char hashPrefix[] = "TTH:";
  static constexpr int hashLength = 39;

  explicit vxResultHub(const char* field);
  ~vxResultHub();
  vxResultHub(const vxResultHub&) = delete;
  vxResultHub& operator=(const vxResultHub&) = delete;

  // The hub's name: the field before " (", or all of it without
  // parentheses; "" when a hash stands in its place.
  const char* name() const { return hubName; }
  // The text inside the last parentheses, "" when there are none.
  const char* address() const { return hubAddress; }
  // The hash without "TTH:", "" unless it is 39 base32 letters.
  const char* hash() const { return fileHash; }

 private:
  char* hubName;
  char* hubAddress;
  char* fileHash;
};
