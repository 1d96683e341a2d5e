// Telling the service manager how the daemon stands, over its notification
// socket (NOTIFY_SOCKET): ready once the control port listens (or once the
// daemon knows it has nothing to serve), stopping when a termination signal
// arrives. Started by anything else, the daemon has no such socket and the
// calls do nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::daemon {

/// Sends the newline-separated assignments ("READY=1\nSTATUS=...") as one
/// notification. False when there is no socket to tell or the send failed.
bool notifyServiceManager(const std::string& assignments);

/// The notification once the control server listens on `port`.
[[nodiscard]] std::string readyNotification(std::uint16_t port);
/// The notification of a daemon that exits because bootstrap is disabled.
[[nodiscard]] std::string disabledNotification();
/// The notification of a daemon that has been asked to stop.
[[nodiscard]] std::string stoppingNotification();

}  // namespace tavrin::daemon
