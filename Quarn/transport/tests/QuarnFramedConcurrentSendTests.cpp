// Frames sent from many tasks at once over one framed connection on
// 127.0.0.1, over either backend: each frame arrives whole (its length prefix
// right before its payload, nothing of another frame between them), and each
// task's frames in the order it sent them. Some tasks run on the
// connection's own loop, where a send may go straight to the socket; some
// frames are far larger than the socket takes at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "Quarn/transport/tests/TransportTestSupport.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using networking::QuarnNetworkBackend;
using platform::foundation::Bytes;

constexpr std::uint32_t concurrentSenders = 6;
constexpr std::uint32_t framesPerSender = 16;

std::size_t concurrentFrameBytes(std::uint32_t id) {
  constexpr std::size_t sizes[] = {std::size_t{1} << 20, 64, std::size_t{256} << 10, 16 << 10, 9};
  return sizes[id % std::size(sizes)];
}

/// Frame `id`: the number, then bytes that depend on their place and on the number.
Bytes concurrentFrame(std::uint32_t id) {
  Bytes payload(concurrentFrameBytes(id));
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + i / 251 + id * 7);
  std::memcpy(payload.data(), &id, sizeof id);
  return payload;
}

std::string sendFromManyTasks(std::shared_ptr<QuarnNetworkBackend> backend) {
  return testsupport::runAwaitable(
      [backend]() -> boost::asio::awaitable<std::string> {
        auto listener = backend->makeListener(
            networking::QuarnTransportKind::tcp,
            networking::QuarnNetworkListenerConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
        auto port = co_await listener->start(0);
        auto incoming = co_await listener->makeConnectionStream();
        auto client = backend->makeConnection(
            networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), port),
            networking::QuarnTransportKind::tcp,
            networking::QuarnNetworkConnectionConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
        auto sender = QuarnFramedConnection::make(client, nullptr, std::chrono::seconds(60));
        co_await sender->startAndAwaitReady();
        auto receiver = QuarnFramedConnection::make(*co_await incoming.next(), nullptr, std::chrono::seconds(60));
        co_await receiver->startAndAwaitReady();

        std::vector<platform::concurrency::Task<void>> senders;
        for (std::uint32_t s = 0; s < concurrentSenders; ++s) {
          // The last sender's frames carry room for their prefix: one buffer per frame.
          auto body = [sender, s]() -> boost::asio::awaitable<void> {
            for (std::uint32_t f = 0; f < framesPerSender; ++f) {
              auto payload = concurrentFrame(s * framesPerSender + f);
              if (s + 1 == concurrentSenders) {
                payload.insert(payload.begin(), 4, 0);
                co_await sender->sendMessageWithHeadroom(std::move(payload));
              } else {
                co_await sender->sendMessage(std::move(payload));
              }
            }
          };
          senders.push_back(s % 2 == 0 ? platform::concurrency::Task<void>::spawn(client->homeExecutor(), body)
                                       : platform::concurrency::Task<void>::spawn(body));
        }
        std::string failure;
        std::vector<std::uint32_t> nextOf(concurrentSenders, 0);
        try {
          for (std::uint32_t n = 0; n < concurrentSenders * framesPerSender && failure.empty(); ++n) {
            // No frame is larger than 1 MiB: a length read from the middle of another frame fails at once.
            auto frame = co_await receiver->receiveMessage(std::int64_t{1} << 20);
            std::uint32_t id = 0;
            if (frame.size() >= sizeof id) std::memcpy(&id, frame.data(), sizeof id);
            if (frame.size() < sizeof id || id >= concurrentSenders * framesPerSender || frame != concurrentFrame(id)) {
              failure = "frame " + std::to_string(n) + " came altered or mixed with another";
            } else if (id % framesPerSender != nextOf[id / framesPerSender]++) {
              failure = "frame " + std::to_string(id) + " came before a frame its sender sent first";
            }
          }
        } catch (const std::exception& error) {
          failure = std::string("receive: ") + error.what();
        }
        if (!failure.empty()) co_await sender->closeTransport();  // the senders stop
        for (auto& task : senders) {
          try {
            co_await task.value();
          } catch (const std::exception& error) {
            if (failure.empty()) failure = std::string("send: ") + error.what();
          }
        }
        co_await sender->closeTransport();
        co_await receiver->closeTransport();
        co_await listener->cancel();
        co_return failure;
      }(),
      std::chrono::seconds(120));
}

TEST(QuarnFramedConcurrentSend, FramesFromManyTasksAtOnceArriveWholeOverEitherBackend) {
  for (const auto& backend : transporttest::bothBackends()) {
    SCOPED_TRACE(backend.name);
    EXPECT_EQ(sendFromManyTasks(backend.make()), "");
  }
}

}  // namespace
}  // namespace quarn
