#include "TavrinKit/TavrinBootstrapControlCommandIdentifier.hpp"

#ifndef TAVRIN_HOST_SOFTWARE_UPDATE_INSTALL_COMMAND
#error "TAVRIN_HOST_SOFTWARE_UPDATE_INSTALL_COMMAND must be set by the build"
#endif

namespace tavrin::kit {

const std::string_view TavrinBootstrapControlCommandIdentifier::hostSoftwareUpdateInstall =
    TAVRIN_HOST_SOFTWARE_UPDATE_INSTALL_COMMAND;

}  // namespace tavrin::kit
