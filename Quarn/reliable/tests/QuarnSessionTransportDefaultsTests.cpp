// What the session-transport contract does for a transport that brings only
// the required operations: the batch receives, the batch send, the headroom
// send, the diagnostics, the data-phase preparation, the observation handler
// and the close.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "platform/foundation/Error.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;

/// Records every required call it gets as a line of text; receives hand out
/// the messages queued for them.
class RequiredOnlyTransport final : public QuarnSessionTransport {
 public:
  std::vector<std::string> calls;
  std::deque<Bytes> reliable;
  std::deque<Bytes> unreliable;

  [[nodiscard]] QuarnSessionReceiveSemantics receiveSemantics() const override {
    return QuarnSessionReceiveSemantics::independentReliableAndUnreliable;
  }
  awaitable<void> startAndAwaitReady() override { co_return; }
  awaitable<void> sendMessage(Bytes data) override {
    calls.push_back("send " + text(data));
    co_return;
  }
  awaitable<Bytes> receiveMessage(std::int64_t maxBytes) override {
    calls.push_back("receive " + std::to_string(maxBytes));
    co_return take(reliable);
  }
  awaitable<void> sendHandshakeMessage(Bytes) override { co_return; }
  awaitable<Bytes> receiveHandshakeMessage(std::int64_t) override { co_return Bytes{}; }
  awaitable<void> sendUnreliable(Bytes) override { co_return; }
  using QuarnSessionTransport::sendUnreliableQueued;
  awaitable<void> sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile, QuarnQueuedUnreliableSendOptions,
                                       QuarnQueuedUnreliableSendCompletion onComplete) override {
    calls.push_back("queued " + text(data));
    if (onComplete) onComplete(nullptr);
    co_return;
  }
  awaitable<void> resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile) override { co_return; }
  awaitable<Bytes> receiveUnreliable(std::int64_t maxBytes) override {
    calls.push_back("receive unreliable " + std::to_string(maxBytes));
    co_return take(unreliable);
  }
  awaitable<Bytes> receivePriorityUnreliable(std::int64_t) override { co_return Bytes{}; }
  awaitable<void> cancelPendingUnreliableSends() override {
    calls.push_back("cancel pending");
    co_return;
  }

  static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

 private:
  static Bytes take(std::deque<Bytes>& queue) {
    if (queue.empty()) throw QuarnError::protocolError("Nothing queued.");
    auto message = std::move(queue.front());
    queue.pop_front();
    return message;
  }
};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string joined(const std::vector<Bytes>& messages) {
  std::string out;
  for (const auto& message : messages) out += (out.empty() ? "" : ",") + RequiredOnlyTransport::text(message);
  return out;
}

TEST(QuarnSessionTransportDefaults, BatchesHeadroomCloseAndTheRest) {
  struct Row {
    const char* name;
    /// Runs the default under test; returns what it produced or its error's description.
    std::function<awaitable<std::string>(RequiredOnlyTransport&)> run;
    std::string result;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"unreliable batch of 0",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_return joined(co_await t.receiveUnreliableBatch(100, 0));
       },
       "Protocol error: Invalid unreliable receive batch size.",
       {}},
      {"unreliable batch of -1",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_return joined(co_await t.receiveUnreliableBatch(100, -1));
       },
       "Protocol error: Invalid unreliable receive batch size.",
       {}},
      {"unreliable batch of 8 takes one datagram",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_return joined(co_await t.receiveUnreliableBatch(100, 8));
       },
       "u1",
       {"receive unreliable 100"}},
      {"reliable batch of 0",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_return joined(co_await t.receiveMessageBatch(200, 0));
       },
       "Protocol error: Invalid reliable receive batch size.",
       {}},
      {"reliable batch of 1 takes one message",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_return joined(co_await t.receiveMessageBatch(200, 1));
       },
       "r1",
       {"receive 200"}},
      {"queued batch goes out item by item in list order",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         std::string completed;
         std::vector<QuarnQueuedUnreliableBatchItem> items;
         for (const char* name : {"a", "b", "c"}) {
           items.push_back({bytesOf(name), QuarnQueuedUnreliableSendOptions::none(),
                            [&completed, name](std::exception_ptr error) { completed += error ? "!" : name; }});
         }
         co_await t.sendUnreliableQueuedBatch(std::move(items), QuarnQueuedUnreliableSendProfile::interactiveMedia);
         co_return completed;
       },
       "abc",
       {"queued a", "queued b", "queued c"}},
      {"headroom send with no headroom sends the whole message",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_await t.sendMessageWithHeadroom(bytesOf("whole"));
         co_return std::to_string(t.reliableMessageHeadroom());
       },
       "0",
       {"send whole"}},
      {"close cancels the pending unreliable sends and nothing more",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         co_await t.closeTransport();
         co_return "closed";
       },
       "closed",
       {"cancel pending"}},
      {"diagnostics, preparation and observation do nothing",
       [](RequiredOnlyTransport& t) -> awaitable<std::string> {
         auto diagnostics =
             co_await t.consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile::interactiveMedia);
         co_await t.prepareUnreliableReceive(1'000);
         co_await t.setObservationHandler([](const QuarnSessionTransportObservation&) {});
         co_return diagnostics ? "diagnostics" : "none";
       },
       "none",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RequiredOnlyTransport transport;
    transport.reliable = {bytesOf("r1"), bytesOf("r2")};
    transport.unreliable = {bytesOf("u1"), bytesOf("u2")};
    auto body = [&row, &transport]() -> awaitable<std::string> {
      try {
        co_return co_await row.run(transport);
      } catch (...) {
        co_return platform::foundation::describe(std::current_exception());
      }
    };
    EXPECT_EQ(testsupport::runAwaitable(body()), row.result);
    EXPECT_EQ(transport.calls, row.calls);
  }
}

}  // namespace
}  // namespace quarn
