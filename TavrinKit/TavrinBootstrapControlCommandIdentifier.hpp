// The command identifiers of the bootstrap control protocol. The host's
// bootstrap daemon accepts only the host software-update install command;
// its identifier is fixed at build time (CMake setting
// TAVRIN_HOST_SOFTWARE_UPDATE_INSTALL_COMMAND) and must match the host
// application's and the clients' character for character.
#pragma once

#include <string_view>

namespace tavrin::kit {

struct TavrinBootstrapControlCommandIdentifier {
  /// The reverse-DNS identifier of the host software-update install command.
  static const std::string_view hostSoftwareUpdateInstall;
};

}  // namespace tavrin::kit
