// Feeds arbitrary bytes, read as a run of netlink messages, to the rtnetlink
// reader of the network state monitor. Each message gives no change or one
// change; nothing may be read past the message's end.
// links: fuzz_platform_network
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/network/detail/RtnetlinkMessages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, aligned as the kernel's messages are.
  std::vector<std::uint32_t> aligned((size + 3) / 4);
  if (size) std::memcpy(aligned.data(), data, size);
  platform::network::detail::forEachNetlinkMessage(aligned.data(), size, [](const nlmsghdr* message) {
    if (auto change = platform::network::detail::parseRtnetlinkMessage(message)) {
      if (auto* route = std::get_if<platform::network::detail::RouteChange>(&*change)) {
        if (route->route.nextHops.size() > 256) __builtin_trap();
      }
    }
    return true;
  });
  return 0;
}
