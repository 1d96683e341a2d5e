// Reading one rtnetlink message (RTM_NEWLINK, RTM_DELLINK, RTM_NEWADDR,
// RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE) into the network state's records.
// Every length is checked against the message: a short or malformed message
// is skipped, never read past its end.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

#include "platform/network/NetworkState.hpp"

namespace platform::network::detail {

struct LinkChange {
  bool removed = false;
  /// `kind` is left at `other`: the caller decides it with classifyInterfaceKind.
  NetworkLink link;
};
struct AddressChange {
  bool removed = false;
  NetworkAddress address;
};
struct RouteChange {
  bool removed = false;
  /// The route takes the place of those with the same destination, table, TOS and priority.
  bool replaces = false;
  NetworkRoute route;
};
using RtnetlinkChange = std::variant<LinkChange, AddressChange, RouteChange>;

/// The change a message carries; absent for other message types, other
/// families (bridge port notes, MPLS routes), local-table or cloned routes
/// and malformed messages.
[[nodiscard]] std::optional<RtnetlinkChange> parseRtnetlinkMessage(const nlmsghdr* message);

/// Calls `visit` with each whole message of a received datagram, in order;
/// stops at the first length that does not fit what is left. `bytes` is
/// aligned to 4 bytes.
void forEachNetlinkMessage(const void* bytes, std::size_t size, const std::function<bool(const nlmsghdr*)>& visit);

}  // namespace platform::network::detail
