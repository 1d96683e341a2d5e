// The two STUN messages the NAT tools exchange: a Binding Request without
// attributes, and the Binding Success Response whose first usable
// XOR-MAPPED-ADDRESS or MAPPED-ADDRESS tells how the sender looks from
// outside its NAT. Integrity and fingerprint attributes are neither sent
// nor checked: the answer only tells an address, it authorises nothing.
//
//   auto id = quarnSTUNRandomTransactionID();
//   auto request = quarnSTUNBuildBindingRequest(id);          // 20 bytes
//   if (auto mapped = quarnSTUNParseBindingResponse(reply, id)) use(mapped->address, mapped->port);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

/// The magic cookie of every STUN message.
inline constexpr std::uint32_t quarnSTUNMagicCookie = 0x2112A442;

struct QuarnSTUNMappedAddress {
  /// Dotted decimal for IPv4, the RFC 5952 form for IPv6.
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const QuarnSTUNMappedAddress&, const QuarnSTUNMappedAddress&) = default;
};

/// A Binding Request: type 0x0001, length 0, the cookie, then `transactionID` unchanged.
[[nodiscard]] platform::foundation::Bytes quarnSTUNBuildBindingRequest(
    const platform::foundation::Bytes& transactionID);

/// The first usable mapped address of a Binding Success Response for
/// `expectedTransactionID`, in message order; none for anything else.
[[nodiscard]] std::optional<QuarnSTUNMappedAddress> quarnSTUNParseBindingResponse(
    const platform::foundation::Bytes& data, const platform::foundation::Bytes& expectedTransactionID);

}  // namespace quarn
