// The Asio listener's own rules: one start, the newest 64 accepted
// connections kept for a slow consumer, and connections cancelled once the
// stream has ended.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"
#include "test-support/RawLoopbackClient.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::QuarnNetworkListenerConfiguration;
using networking::QuarnNetworkServiceClass;

std::shared_ptr<networking::QuarnNetworkListener> frameworkTcpListener() {
  QuarnNetworkFrameworkBackend backend;
  return backend.makeListener(networking::QuarnTransportKind::tcp,
                              QuarnNetworkListenerConfiguration(false, QuarnNetworkServiceClass::bestEffort));
}

TEST(QuarnNetworkFrameworkListener, StartsOnceAndKeepsTheNewest64AcceptedConnections) {
  auto listener = frameworkTcpListener();
  auto port = testsupport::runAwaitable(listener->start(0));
  ASSERT_NE(port, 0);
  try {
    (void)testsupport::runAwaitable(listener->start(0));
    ADD_FAILURE() << "a second start was not refused";
  } catch (const QuarnNetworkError& error) {
    EXPECT_EQ(error.networkCode(), QuarnNetworkErrorCode::invalidConfiguration);
    EXPECT_EQ(error.detail(), "Listener cannot be started.");
  }
  // Nobody reads the stream: the 65th connection pushes the first out, which is cancelled.
  std::vector<std::unique_ptr<testsupport::RawLoopbackClient>> clients;
  for (int i = 0; i < 65; ++i) {
    clients.push_back(std::make_unique<testsupport::RawLoopbackClient>(port, std::chrono::milliseconds(5000)));
    ASSERT_TRUE(clients.back()->connected());
  }
  EXPECT_EQ(clients[0]->readAll(), "");
  EXPECT_FALSE(clients[0]->lastReadTimedOut()) << "the pushed-out connection was not cancelled";
  auto stream = testsupport::runAwaitable(listener->makeConnectionStream());
  auto first = testsupport::runAwaitable(stream.next());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->remoteEndpoint().hostPort()->port, clients[1]->localPort());
  testsupport::runAwaitable((*first)->cancel());

  // After cancel() the stream ends.
  testsupport::runAwaitable(listener->cancel());
  for (int i = 0; i < 70; ++i) {
    auto next = testsupport::runAwaitable(stream.next());
    if (!next) break;
    testsupport::runAwaitable((*next)->cancel());
  }
  EXPECT_FALSE(testsupport::runAwaitable(stream.next()).has_value());
}

}  // namespace
}  // namespace quarn
