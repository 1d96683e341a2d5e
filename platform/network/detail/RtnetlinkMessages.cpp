#include "platform/network/detail/RtnetlinkMessages.hpp"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

namespace platform::network::detail {
namespace {

namespace ip = boost::asio::ip;

template <std::size_t Count>
struct Attributes {
  std::array<const nlattr*, Count> table{};
  const nlattr* operator[](std::size_t type) const { return type < Count ? table[type] : nullptr; }
};

template <std::size_t Count>
int collect(const nlattr* attribute, void* data) {
  auto* attributes = static_cast<Attributes<Count>*>(data);
  const auto type = mnl_attr_get_type(attribute);
  if (type < Count) attributes->table[type] = attribute;
  return MNL_CB_OK;
}

template <std::size_t Count>
bool parseAttributes(const nlmsghdr* message, std::size_t headerBytes, Attributes<Count>& attributes) {
  return mnl_attr_parse(message, static_cast<unsigned>(headerBytes), collect<Count>, &attributes) >= MNL_CB_STOP;
}

template <std::size_t Count>
bool parseNested(const nlattr* nest, Attributes<Count>& attributes) {
  return mnl_attr_parse_nested(nest, collect<Count>, &attributes) >= MNL_CB_STOP;
}

std::optional<std::uint32_t> u32(const nlattr* attribute) {
  if (!attribute || mnl_attr_get_payload_len(attribute) < sizeof(std::uint32_t)) return std::nullopt;
  return mnl_attr_get_u32(attribute);
}

std::optional<std::uint8_t> u8(const nlattr* attribute) {
  if (!attribute || mnl_attr_get_payload_len(attribute) < sizeof(std::uint8_t)) return std::nullopt;
  return mnl_attr_get_u8(attribute);
}

std::optional<std::string> text(const nlattr* attribute) {
  if (!attribute) return std::nullopt;
  const auto* bytes = static_cast<const char*>(mnl_attr_get_payload(attribute));
  const std::size_t length = mnl_attr_get_payload_len(attribute);
  return std::string(bytes, strnlen(bytes, length));
}

std::optional<ip::address> address(const nlattr* attribute, int family) {
  if (!attribute) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(mnl_attr_get_payload(attribute));
  const std::size_t length = mnl_attr_get_payload_len(attribute);
  if (family == AF_INET && length >= 4) {
    ip::address_v4::bytes_type v4{};
    std::memcpy(v4.data(), bytes, v4.size());
    return ip::address_v4(v4);
  }
  if (family == AF_INET6 && length >= 16) {
    ip::address_v6::bytes_type v6{};
    std::memcpy(v6.data(), bytes, v6.size());
    return ip::address_v6(v6);
  }
  return std::nullopt;
}

std::optional<AddressFamily> familyOf(int family) {
  if (family == AF_INET) return AddressFamily::ipv4;
  if (family == AF_INET6) return AddressFamily::ipv6;
  return std::nullopt;
}

std::string hardwareAddressText(const nlattr* attribute) {
  if (!attribute) return {};
  static constexpr char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(mnl_attr_get_payload(attribute));
  const std::size_t length = std::min<std::size_t>(mnl_attr_get_payload_len(attribute), 32);
  bool allZero = true;
  std::string result;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) result += ':';
    result += digits[bytes[i] >> 4];
    result += digits[bytes[i] & 0xF];
    allZero = allZero && bytes[i] == 0;
  }
  return allZero ? std::string() : result;
}

std::string operationalStateName(std::uint8_t state) {
  switch (state) {
    case IF_OPER_NOTPRESENT: return "notpresent";
    case IF_OPER_DOWN: return "down";
    case IF_OPER_LOWERLAYERDOWN: return "lowerlayerdown";
    case IF_OPER_TESTING: return "testing";
    case IF_OPER_DORMANT: return "dormant";
    case IF_OPER_UP: return "up";
    default: return "unknown";
  }
}

std::optional<RtnetlinkChange> parseLink(const nlmsghdr* message) {
  if (message->nlmsg_len < mnl_nlmsg_size(sizeof(ifinfomsg))) return std::nullopt;
  const auto* header = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  // Bridge port notes (AF_BRIDGE) share the message types but are no link of their own.
  if (header->ifi_family != AF_UNSPEC || header->ifi_index <= 0) return std::nullopt;
  Attributes<IFLA_MAX + 1> attributes;
  if (!parseAttributes(message, sizeof(ifinfomsg), attributes)) return std::nullopt;
  LinkChange change;
  change.removed = message->nlmsg_type == RTM_DELLINK;
  auto& link = change.link;
  link.index = static_cast<unsigned>(header->ifi_index);
  link.flags = header->ifi_flags;
  link.hardwareType = header->ifi_type;
  link.name = text(attributes[IFLA_IFNAME]).value_or("");
  link.mtu = u32(attributes[IFLA_MTU]).value_or(0);
  link.masterIndex = u32(attributes[IFLA_MASTER]).value_or(0);
  link.operationalState = operationalStateName(u8(attributes[IFLA_OPERSTATE]).value_or(IF_OPER_UNKNOWN));
  link.hardwareAddress = hardwareAddressText(attributes[IFLA_ADDRESS]);
  if (const auto* info = attributes[IFLA_LINKINFO]) {
    Attributes<IFLA_INFO_MAX + 1> nested;
    if (parseNested(info, nested)) link.linkKind = text(nested[IFLA_INFO_KIND]).value_or("");
  }
  return change;
}

std::optional<RtnetlinkChange> parseAddress(const nlmsghdr* message) {
  if (message->nlmsg_len < mnl_nlmsg_size(sizeof(ifaddrmsg))) return std::nullopt;
  const auto* header = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
  const auto family = familyOf(header->ifa_family);
  if (!family) return std::nullopt;
  Attributes<IFA_MAX + 1> attributes;
  if (!parseAttributes(message, sizeof(ifaddrmsg), attributes)) return std::nullopt;
  const auto local = address(attributes[IFA_LOCAL], header->ifa_family);
  const auto remote = address(attributes[IFA_ADDRESS], header->ifa_family);
  if (!local && !remote) return std::nullopt;
  AddressChange change;
  change.removed = message->nlmsg_type == RTM_DELADDR;
  auto& record = change.address;
  record.interfaceIndex = header->ifa_index;
  record.family = *family;
  record.address = local ? *local : *remote;
  if (local && remote && *local != *remote) record.peer = remote;
  record.prefixLength = header->ifa_prefixlen;
  record.broadcast = address(attributes[IFA_BROADCAST], header->ifa_family);
  record.flags = u32(attributes[IFA_FLAGS]).value_or(header->ifa_flags);
  record.scope = header->ifa_scope;
  return change;
}

std::vector<NetworkNextHop> parseNextHops(const nlattr* multipath, int family) {
  std::vector<NetworkNextHop> hops;
  const auto* bytes = static_cast<const unsigned char*>(mnl_attr_get_payload(multipath));
  std::size_t remaining = mnl_attr_get_payload_len(multipath);
  // Each hop is an rtnexthop followed by its own attributes, aligned to 4 bytes.
  while (remaining >= sizeof(rtnexthop) && hops.size() < 256) {
    rtnexthop hop;
    std::memcpy(&hop, bytes, sizeof hop);
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > remaining) break;
    NetworkNextHop next;
    next.interfaceIndex = static_cast<unsigned>(hop.rtnh_ifindex);
    std::size_t offset = RTNH_ALIGN(sizeof(rtnexthop));
    while (offset + sizeof(nlattr) <= hop.rtnh_len) {
      nlattr attribute;
      std::memcpy(&attribute, bytes + offset, sizeof attribute);
      if (attribute.nla_len < sizeof(nlattr) || offset + attribute.nla_len > hop.rtnh_len) break;
      if ((attribute.nla_type & NLA_TYPE_MASK) == RTA_GATEWAY) {
        next.gateway = address(reinterpret_cast<const nlattr*>(bytes + offset), family);
      }
      offset += NLA_ALIGN(attribute.nla_len);
    }
    hops.push_back(std::move(next));
    const std::size_t step = std::min<std::size_t>(RTNH_ALIGN(hop.rtnh_len), remaining);
    bytes += step;
    remaining -= step;
  }
  return hops;
}

std::optional<RtnetlinkChange> parseRoute(const nlmsghdr* message) {
  if (message->nlmsg_len < mnl_nlmsg_size(sizeof(rtmsg))) return std::nullopt;
  const auto* header = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(message));
  const auto family = familyOf(header->rtm_family);
  if (!family || (header->rtm_flags & RTM_F_CLONED)) return std::nullopt;
  Attributes<RTA_MAX + 1> attributes;
  if (!parseAttributes(message, sizeof(rtmsg), attributes)) return std::nullopt;
  RouteChange change;
  change.removed = message->nlmsg_type == RTM_DELROUTE;
  change.replaces = !change.removed && (message->nlmsg_flags & NLM_F_REPLACE) != 0;
  auto& route = change.route;
  route.family = *family;
  route.table = u32(attributes[RTA_TABLE]).value_or(header->rtm_table);
  if (route.table == RT_TABLE_LOCAL) return std::nullopt;
  route.prefixLength = header->rtm_dst_len;
  route.destination = address(attributes[RTA_DST], header->rtm_family);
  if (route.prefixLength == 0) route.destination.reset();
  else if (!route.destination) return std::nullopt;
  route.gateway = address(attributes[RTA_GATEWAY], header->rtm_family);
  route.outputInterfaceIndex = u32(attributes[RTA_OIF]).value_or(0);
  route.priority = u32(attributes[RTA_PRIORITY]).value_or(0);
  route.preferredSource = address(attributes[RTA_PREFSRC], header->rtm_family);
  if (const auto* multipath = attributes[RTA_MULTIPATH]) route.nextHops = parseNextHops(multipath, header->rtm_family);
  if (route.nextHops.empty() && (route.outputInterfaceIndex != 0 || route.gateway)) {
    route.nextHops.push_back({route.gateway, route.outputInterfaceIndex});
  } else if (!route.nextHops.empty() && route.outputInterfaceIndex == 0) {
    route.outputInterfaceIndex = route.nextHops.front().interfaceIndex;
    if (!route.gateway) route.gateway = route.nextHops.front().gateway;
  }
  route.type = header->rtm_type;
  route.protocol = header->rtm_protocol;
  route.scope = header->rtm_scope;
  route.tos = header->rtm_tos;
  return change;
}

}  // namespace

void forEachNetlinkMessage(const void* bytes, std::size_t size, const std::function<bool(const nlmsghdr*)>& visit) {
  const auto* cursor = static_cast<const unsigned char*>(bytes);
  std::size_t remaining = size;
  while (remaining >= sizeof(nlmsghdr)) {
    const auto* message = reinterpret_cast<const nlmsghdr*>(cursor);
    const std::size_t length = message->nlmsg_len;
    if (length < sizeof(nlmsghdr) || length > remaining) return;
    if (!visit(message)) return;
    const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(length), remaining);
    cursor += step;
    remaining -= step;
  }
}

std::optional<RtnetlinkChange> parseRtnetlinkMessage(const nlmsghdr* message) {
  if (!message || message->nlmsg_len < sizeof(nlmsghdr)) return std::nullopt;
  switch (message->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: return parseLink(message);
    case RTM_NEWADDR:
    case RTM_DELADDR: return parseAddress(message);
    case RTM_NEWROUTE:
    case RTM_DELROUTE: return parseRoute(message);
    default: return std::nullopt;
  }
}

}  // namespace platform::network::detail
