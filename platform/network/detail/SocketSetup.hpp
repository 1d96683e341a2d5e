// Making and configuring the sockets of the network layer: a socket made in
// another network namespace, the traffic class, binding to one interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/network/ServiceClass.hpp"

namespace platform::network::detail {

/// A new socket (close-on-exec, non-blocking), made in `networkNamespace`
/// when one is given (on a short-lived thread that enters it; the caller's
/// thread is left alone). Throws NetworkError.
[[nodiscard]] int openSocket(int family, int type, const std::optional<std::filesystem::path>& networkNamespace);
/// The same, giving minus the errno instead of throwing.
[[nodiscard]] int tryOpenSocket(int family, int type, const std::optional<std::filesystem::path>& networkNamespace);

/// Runs `work` on a short-lived thread inside the namespace and returns its
/// result (an errno-style int, or a descriptor); a namespace that cannot be
/// entered gives minus its errno.
[[nodiscard]] int inNetworkNamespace(const std::filesystem::path& networkNamespace, int (*work)(void*), void* context);

/// IP_TOS and IPV6_TCLASS from the class's DSCP code point; failures leave the system's default.
void applyServiceClass(int fd, ServiceClass serviceClass);
/// SO_BINDTODEVICE; 0 or the errno of the refusal (ENODEV for an unknown interface).
[[nodiscard]] int bindToInterface(int fd, const std::string& interfaceName);
/// SO_KEEPALIVE with TCP_KEEPIDLE and TCP_KEEPINTVL both at `seconds` (at least 1).
void enableKeepAlive(int fd, std::int64_t seconds);

}  // namespace platform::network::detail
