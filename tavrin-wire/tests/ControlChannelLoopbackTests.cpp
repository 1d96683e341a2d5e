// An independent Python sender on 127.0.0.1 feeds control frames in random
// chunk sizes to a receiver over platform/network.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/network/TcpListener.hpp"
#include "tavrin-wire/ControlMessageReader.hpp"
#include "tavrin-wire/SessionLifecycleMessages.hpp"
#include "tavrin-wire/tests/PythonScript.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
namespace pn = platform::network;

/// Reads one connection to its end, cutting frames as the bytes arrive.
class FrameReceiver : public std::enable_shared_from_this<FrameReceiver> {
 public:
  explicit FrameReceiver(std::shared_ptr<pn::TcpConnection> connection) : connection_(std::move(connection)) {}

  void start() {
    connection_->start();
    receiveNext();
  }
  std::future<std::vector<ControlMessage>> messages() { return done_.get_future(); }

 private:
  void receiveNext() {
    connection_->receive(1, 65536, [self = shared_from_this()](pf::Bytes data, bool isComplete,
                                                               std::optional<pn::NetworkError> error) {
      self->reader_.append(data);
      for (;;) {
        auto result = self->reader_.next();
        if (auto* ok = result.success()) {
          self->received_.push_back(std::move(ok->message));
          continue;
        }
        if (result.invalidFrame()) return self->finish();
        break;
      }
      if (isComplete || error) return self->finish();
      self->receiveNext();
    });
  }
  void finish() {
    connection_->cancel();
    done_.set_value(std::move(received_));
  }

  std::shared_ptr<pn::TcpConnection> connection_;
  ControlMessageReader reader_;
  std::vector<ControlMessage> received_;
  std::promise<std::vector<ControlMessage>> done_;
};

TEST(ControlChannelLoopbackTest, ReceivesEveryFrameThePythonSenderWrites) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    auto listener = pn::TcpListener::create(platform::concurrency::poolExecutor(), {.port = 0, .bindAddress = "127.0.0.1"});
    std::promise<void> ready;
    auto readyFuture = ready.get_future();
    std::promise<std::shared_ptr<FrameReceiver>> accepted;
    auto acceptedFuture = accepted.get_future();
    listener->setStateUpdateHandler([&ready, fired = false](const pn::ListenerState& state) mutable {
      if (!fired && state.kind != pn::ListenerState::Kind::setup) {
        fired = true;
        ready.set_value();
      }
    });
    listener->setNewConnectionHandler([&accepted, taken = false](std::shared_ptr<pn::TcpConnection> connection) mutable {
      if (taken) return connection->cancel();
      taken = true;
      auto receiver = std::make_shared<FrameReceiver>(std::move(connection));
      accepted.set_value(receiver);
      receiver->start();
    });
    listener->start();
    ASSERT_EQ(readyFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(listener->state(), pn::ListenerState::Kind::ready);

    const auto sent = nlohmann::json::parse(
        testing::runPythonScript("frame_sender.py", std::to_string(*listener->port()) + " " + std::to_string(seed)));
    ASSERT_TRUE(sent.at("complete").get<bool>());
    ASSERT_EQ(acceptedFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto messagesFuture = acceptedFuture.get()->messages();
    ASSERT_EQ(messagesFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto messages = messagesFuture.get();
    listener->cancel();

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
