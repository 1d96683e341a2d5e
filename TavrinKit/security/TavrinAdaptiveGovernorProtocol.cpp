#include "TavrinKit/security/TavrinAdaptiveGovernorProtocol.hpp"

#include "tavrin-wire/CustomStreamMessages.hpp"

namespace tavrin::kit {

TavrinCustomStreamRequest publicRequest(const tavrin::wire::StartCustomStreamMessage& message) {
  return TavrinCustomStreamRequest(message.startupRequestID, message.kind, message.metadata, message.displayWidth,
                                   message.displayHeight, message.targetFrameRate, tavrinCustomStreamPixelFormatBGRA);
}

}  // namespace tavrin::kit
