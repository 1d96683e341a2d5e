// The host's name as people see it: the pretty host name that
// systemd-hostnamed serves on the system bus, else PRETTY_HOSTNAME of
// /etc/machine-info, else the kernel's host name. Blank names count as
// none at every step. Blocks for at most about a second (the bus call's
// timeout): call it off the main executor.
//
//   auto name = localizedHostName().value_or("Mac");
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cloudkit {

struct LocalizedHostNameSources {
  /// The system bus to ask; none: the process's system bus.
  std::optional<std::string> systemBusAddress;
  std::chrono::milliseconds busTimeout{1000};
  std::filesystem::path machineInfoFile = "/etc/machine-info";
  /// The kernel's host name; none: gethostname().
  std::function<std::optional<std::string>()> hostName;
};

[[nodiscard]] std::optional<std::string> localizedHostName(const LocalizedHostNameSources& sources = {});

/// PRETTY_HOSTNAME of a machine-info text (shell-style assignments, with
/// single or double quotes and backslash escapes); none when missing or blank.
[[nodiscard]] std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text);

}  // namespace platform::cloudkit
