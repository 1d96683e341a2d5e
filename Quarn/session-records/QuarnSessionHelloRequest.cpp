#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"

namespace quarn {

const std::vector<std::string>& QuarnSessionHelloRequest::defaultFeatures() {
  static const std::vector<std::string> features{
      "quarn.handshake.v1", "quarn.session-encryption.v1", "quarn.session-security.v2", "quarn.streams.v1",
      "quarn.priority-input.v1"};
  return features;
}

}  // namespace quarn
