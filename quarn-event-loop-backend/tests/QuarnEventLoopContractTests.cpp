// The shared contract checks against the event-loop backend, TCP and UDP.
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"

namespace evltest {
struct EventLoopBackendTraits {
  static std::shared_ptr<QuarnNetworkBackend> makeBackend() { return backend(); }
  static constexpr bool supportsTCP = true;
  static constexpr bool supportsUDP = true;
};
}  // namespace evltest

namespace quarn::networking::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(EventLoopBackend, QuarnNetworkBackendContractTests,
                               ::testing::Types<evltest::EventLoopBackendTraits>);
}  // namespace quarn::networking::testing
