#include "daemon/TavrinDaemonServiceNotification.hpp"

#include <systemd/sd-daemon.h>

namespace tavrin::daemon {

bool notifyServiceManager(const std::string& assignments) { return ::sd_notify(0, assignments.c_str()) > 0; }

std::string readyNotification(std::uint16_t port) {
  return "READY=1\nSTATUS=Listening on control port " + std::to_string(port);
}

std::string disabledNotification() { return "READY=1\nSTATUS=Bootstrap is disabled; nothing to serve"; }

std::string stoppingNotification() { return "STOPPING=1\nSTATUS=Stopping"; }

}  // namespace tavrin::daemon
