#pragma once

#include <string>

class vxHubAddress;

// The keyprints of encrypted hubs seen before (trust on first use): the
// first certificate an address without "?kp=" shows is remembered, and a
// later different one is refused until the person accepts it. One line per
// hub, "vxhubs://host:port SHA256/...", in kFileName in the data folder,
// replaced atomically (0600) at each change; read at each look-up, which
// happens once per connection.
namespace vxHubKeyprints {

inline constexpr char kFileName[] = "VXHubKeyprints.config";

// The keyprint remembered for the hub (vxHubAddress::endpoint), or empty.
std::string remembered(const vxHubAddress& hub);
// Remembers this keyprint for the hub, in place of any earlier one; false,
// with a log line, when the file cannot be written.
bool remember(const vxHubAddress& hub, const char* keyprint);

}  // namespace vxHubKeyprints
