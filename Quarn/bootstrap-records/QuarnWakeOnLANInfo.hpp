// What a client needs to wake a host over the local network: the MAC
// address of its wake interface and the IPv4 broadcast addresses to send
// the magic packet to, in order.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnWakeOnLANInfo {
  /// Any textual form the Wake-on-LAN sender accepts (colons, hyphens, dots or bare digits).
  std::string macAddress;
  /// Dotted-quad IPv4 broadcast addresses, in order.
  std::vector<std::string> broadcastAddresses;

  /// Both keys, always.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Both keys required.
  [[nodiscard]] static QuarnWakeOnLANInfo fromJson(const platform::foundation::Json& value);

  friend bool operator==(const QuarnWakeOnLANInfo&, const QuarnWakeOnLANInfo&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnWakeOnLANInfo> {
  std::size_t operator()(const quarn::QuarnWakeOnLANInfo& info) const noexcept;
};
