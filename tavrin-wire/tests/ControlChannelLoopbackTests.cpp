// An independent Python sender on 127.0.0.1 feeds control frames in random
// chunk sizes to a receiver over platform/network.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/concurrency/Task.hpp"
#include "platform/network/TcpListener.hpp"
#include "tavrin-wire/ControlMessageReader.hpp"
#include "tavrin-wire/SessionLifecycleMessages.hpp"
#include "tavrin-wire/tests/PythonScript.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
namespace pn = platform::network;

/// Accepts one connection and reads it to its end, cutting frames as the bytes arrive.
boost::asio::awaitable<std::vector<ControlMessage>> receiveFrames(std::shared_ptr<pn::TcpListener> listener) {
  auto connection = co_await listener->accept();
  std::vector<ControlMessage> received;
  ControlMessageReader reader;
  try {
    co_await connection->start();
    for (bool done = false; !done;) {
      auto got = co_await connection->receive(1, 65536);
      reader.append(got.data);
      for (;;) {
        auto result = reader.next();
        if (auto* ok = result.success()) {
          received.push_back(std::move(ok->message));
          continue;
        }
        if (result.invalidFrame()) done = true;
        break;
      }
      if (got.isComplete) done = true;
    }
  } catch (const pn::NetworkError&) {
    // The frames read before the failure are what the test compares.
  }
  connection->cancel();
  co_return received;
}

TEST(ControlChannelLoopbackTest, ReceivesEveryFrameThePythonSenderWrites) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    auto listener = pn::TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    const auto port = testsupport::runAwaitable(listener->start());
    auto receiving = platform::concurrency::Task<std::vector<ControlMessage>>::spawn(
        [listener]() { return receiveFrames(listener); });

    const auto sent =
        nlohmann::json::parse(testing::runPythonScript("frame_sender.py", std::to_string(port) + " " + std::to_string(seed)));
    ASSERT_TRUE(sent.at("complete").get<bool>());
    const bool finished = testsupport::eventually([&] { return receiving.isFinished(); }, std::chrono::seconds(20));
    listener->cancel();
    if (!finished) receiving.cancel();
    ASSERT_TRUE(finished);
    const auto messages = receiving.get();

    const auto& frames = sent.at("frames");
    ASSERT_EQ(messages.size(), frames.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(rawValue(messages[i].type), frames[i].at("kind").get<int>()) << i;
      EXPECT_EQ(pf::hexLower(messages[i].payload), frames[i].at("payload").get<std::string>()) << i;
    }
    EXPECT_EQ(messages.back().decode<DisconnectMessage>().reason, DisconnectReason::takenOver);
  }
}

}  // namespace
}  // namespace tavrin::wire
