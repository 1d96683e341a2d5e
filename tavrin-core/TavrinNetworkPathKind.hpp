// The kind of network path a connection runs over. Travels in JSON as its
// raw text ("awdl", "wifi", ...); any other text fails decoding.
//
//   auto kind = tavrin::fromRawValue<TavrinNetworkPathKind>("wired");
#pragma once

#include <span>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin {

enum class TavrinNetworkPathKind { awdl, wifi, wired, cellular, vpn, loopback, other, unknown };

inline constexpr RawValueEntry<TavrinNetworkPathKind> kTavrinNetworkPathKindRawValues[] = {
    {TavrinNetworkPathKind::awdl, "awdl"},         {TavrinNetworkPathKind::wifi, "wifi"},
    {TavrinNetworkPathKind::wired, "wired"},       {TavrinNetworkPathKind::cellular, "cellular"},
    {TavrinNetworkPathKind::vpn, "vpn"},           {TavrinNetworkPathKind::loopback, "loopback"},
    {TavrinNetworkPathKind::other, "other"},       {TavrinNetworkPathKind::unknown, "unknown"},
};
constexpr std::span<const RawValueEntry<TavrinNetworkPathKind>> rawValueEntries(TavrinNetworkPathKind) {
  return kTavrinNetworkPathKindRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinNetworkPathKind) { return "TavrinNetworkPathKind"; }

}  // namespace tavrin
