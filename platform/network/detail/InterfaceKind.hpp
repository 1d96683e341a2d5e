// The kind of an interface from what the kernel says of it: its hardware
// type (ARPHRD_*), the loopback flag, the link kind of its driver ("veth",
// "bridge", ...; empty when unknown) and its directory under /sys/class/net.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/network/NetworkInterfaces.hpp"

namespace platform::network::detail {

[[nodiscard]] NetworkInterfaceKind classifyInterfaceKind(const std::filesystem::path& sysfsDirectory,
                                                         std::optional<unsigned short> hardwareType,
                                                         bool isLoopback, std::string_view linkKind = {});

}  // namespace platform::network::detail
