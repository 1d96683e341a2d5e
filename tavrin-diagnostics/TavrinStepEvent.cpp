#include "tavrin-diagnostics/TavrinStepEvent.hpp"

namespace tavrin::diagnostics {

std::string TavrinStepEvent::name() const {
  switch (case_) {
    case Case::clientHelloRejected:
      return "tavrin.client.hello.rejected." + std::string(rawValue(reason_.value_or(TavrinHelloRejectionStepReason::unknown)));
    case Case::clientHelloSent: return "tavrin.client.hello.sent";
    case Case::clientConnectionRequested: return "tavrin.client.connection.requested";
    case Case::clientConnectionFailed: return "tavrin.client.connection.failed";
    case Case::clientConnectionDisconnected: return "tavrin.client.connection.disconnected";
    case Case::clientHelloAccepted: return "tavrin.client.hello.accepted";
    case Case::hostClientDisconnected: return "tavrin.host.client.disconnected";
  }
  return {};
}

}  // namespace tavrin::diagnostics
