// Runs the reusable contract checks against the small loopback backend, so
// the checks themselves are known to pass on a conforming backend.
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"

#include "quarn-networking/tests/LoopbackTestBackend.hpp"

namespace loopback_backend {

struct LoopbackBackendTraits {
  static std::shared_ptr<quarn::networking::QuarnNetworkBackend> makeBackend() {
    return std::make_shared<loopback_backend::Backend>();
  }
  static constexpr bool supportsTCP = true;
  static constexpr bool supportsUDP = false;
};

}  // namespace loopback_backend

namespace quarn::networking::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(LoopbackBackend, QuarnNetworkBackendContractTests,
                               ::testing::Types<loopback_backend::LoopbackBackendTraits>);
}  // namespace quarn::networking::testing
