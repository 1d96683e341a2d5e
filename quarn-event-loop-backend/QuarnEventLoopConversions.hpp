// The three conversions every object of the event-loop backend uses: socket
// address to endpoint, the synthetic path (the backend has no path monitor),
// and any error to a QuarnNetworkError. Pure functions, any thread.
//
//   auto endpoint = makeEndpoint(channel->remoteAddress());   // "::ffff:127.0.0.1" for a mapped peer
//   auto path = makeSyntheticPath(localEndpoint, remoteEndpoint);
//   QuarnNetworkError error = mapError(std::current_exception());
#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "platform/foundation/PosixErrorCode.hpp"
#include "quarn-event-loop-backend/detail/SocketAddress.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"

namespace quarn::eventloop {

/// No value for no address, an address without IP text or port; an IPv6
/// scope other than 0 is appended as "%<index>".
[[nodiscard]] std::optional<networking::QuarnNetworkEndpoint> makeEndpoint(
    const std::optional<detail::SocketAddress>& address);

/// A satisfied path described from the remote host's text alone.
[[nodiscard]] networking::QuarnNetworkPath makeSyntheticPath(
    const std::optional<networking::QuarnNetworkEndpoint>& localEndpoint,
    const networking::QuarnNetworkEndpoint& remoteEndpoint);

/// A QuarnNetworkError passes unchanged; a task cancellation gives cancelled
/// "Network operation cancelled."; channel errors map by kind and failed
/// system calls by their POSIX code, with their description as detail; any
/// other error by the words of its text.
[[nodiscard]] networking::QuarnNetworkError mapError(const std::exception_ptr& error);
[[nodiscard]] networking::QuarnNetworkError mapError(const std::exception& error);

/// The code a failed system call maps to.
[[nodiscard]] networking::QuarnNetworkErrorCode networkErrorCode(platform::foundation::PosixErrorCode code);
/// The word rule for error texts: "refused", "timed out"/"timeout",
/// "network is down"/"enetdown", "unreachable", "closed", "reset", else other.
[[nodiscard]] networking::QuarnNetworkErrorCode networkErrorCodeForText(std::string_view text);

}  // namespace quarn::eventloop
