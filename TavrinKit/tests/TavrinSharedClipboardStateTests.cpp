#include "TavrinKit/clipboard/TavrinSharedClipboardState.hpp"

#include <gtest/gtest.h>

#include "TavrinKit/clipboard/TavrinSharedClipboardUpdateMessages.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::kit {
namespace {

namespace pf = platform::foundation;
namespace clipboard = TavrinSharedClipboard;
using Kind = SharedClipboardRepresentationKind;
using Token = TavrinSharedClipboardOrderingToken;

TavrinSharedClipboardItem textItem(const std::string& text) {
  return {{Kind::text, "public.utf8-plain-text", std::nullopt, static_cast<std::int64_t>(text.size())},
          pf::Bytes(text.begin(), text.end())};
}

Token token(std::uint64_t version, std::uint8_t idByte = 0x10) {
  std::array<std::uint8_t, 16> id{};
  id.fill(idByte);
  return {version, pf::UUID(id)};
}

TEST(TavrinSharedClipboardState, LocalSendsAndTheEchoOfARemoteWrite) {
  TavrinSharedClipboardState state;
  EXPECT_FALSE(state.prepareLocalSend(textItem("a"), 1));  // inactive
  EXPECT_FALSE(state.lastObservedChangeCount());
  state.activate(5);
  const auto first = state.prepareLocalSend(textItem("a"), 6);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->orderingToken.logicalVersion, 1u);
  EXPECT_EQ(state.latestOrderingToken(), first->orderingToken);
  EXPECT_FALSE(state.suppressLocalSendUntilChangeCount());

  const std::int64_t t = 1'700'000'000'000;
  state.recordRemoteWrite(7, token(4), t);
  EXPECT_EQ(state.maxKnownLogicalVersion(), 4u);
  EXPECT_EQ(state.suppressLocalSendUntilChangeCount(), 7);
  EXPECT_EQ(state.remoteOriginAttributedChangeCountUpperBound(), 7);
  EXPECT_EQ(state.remoteOriginAttributionDeadlineMs(), t + 8'000);

  // The attribution window takes in later counts from t to t + 8,000 inclusive.
  struct Case {
    std::int64_t changeCount;
    std::int64_t at;
    bool attributed;
  };
  const Case window[] = {{9, t + 8'001, false}, {9, t - 1, false}, {7, t + 1, false}, {9, t + 8'000, true}};
  for (const auto& c : window) {
    SCOPED_TRACE(testing::Message() << c.changeCount << " at " << c.at - t);
    auto copy = state;
    EXPECT_EQ(copy.recordPasteboardChangeObservation(c.changeCount, c.at), c.attributed);
    const std::int64_t bound = c.attributed ? 9 : 7;
    EXPECT_EQ(copy.suppressLocalSendUntilChangeCount(), bound);
    EXPECT_EQ(copy.remoteOriginAttributedChangeCountUpperBound(), bound);
  }

  EXPECT_FALSE(state.prepareLocalSend(textItem("echo"), 7));
  const auto next = state.prepareLocalSend(textItem("b"), 8);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->orderingToken.logicalVersion, 5u);
  // Issuing closes the window and clears the bounds, but keeps the observation token.
  EXPECT_FALSE(state.suppressLocalSendUntilChangeCount());
  EXPECT_FALSE(state.remoteOriginAttributionDeadlineMs());
  EXPECT_EQ(state.latestRemoteClipboardObservationToken(), token(4));
  EXPECT_FALSE(state.recordPasteboardChangeObservation(9, t + 1));
}

TEST(TavrinSharedClipboardState, OrderOfRemoteUpdates) {
  TavrinSharedClipboardState state;
  state.activate(0);
  EXPECT_TRUE(state.shouldApplyRemoteUpdate(token(0)));
  state.recordRemoteWrite(1, token(3, 0x10), 100);
  EXPECT_FALSE(state.shouldApplyRemoteUpdate(token(3, 0x10)));
  EXPECT_FALSE(state.shouldApplyRemoteUpdate(token(3, 0x0F)));
  EXPECT_TRUE(state.shouldApplyRemoteUpdate(token(3, 0xAB)));  // text "ABAB…" orders after "1010…"
  EXPECT_TRUE(state.shouldApplyRemoteUpdate(token(4, 0x00)));

  // A transfer in flight is observed once and leaves the update applicable.
  EXPECT_TRUE(state.recordRemoteTransferObservation(2, token(5), 200));
  EXPECT_FALSE(state.recordRemoteTransferObservation(2, token(5), 200));
  EXPECT_FALSE(state.recordRemoteTransferObservation(2, token(4, 0xFF), 200));
  EXPECT_TRUE(state.shouldApplyRemoteUpdate(token(5)));
  EXPECT_EQ(state.latestOrderingToken(), token(3, 0x10));
  EXPECT_EQ(state.maxKnownLogicalVersion(), 5u);

  state.deactivate();
  EXPECT_FALSE(state.recordRemoteTransferObservation(3, token(9), 300));
  EXPECT_TRUE(state.shouldApplyRemoteUpdate(token(0, 0x00)));
  EXPECT_EQ(state.maxKnownLogicalVersion(), 0u);
}

TEST(TavrinSharedClipboardState, DeclarationsAndExplicitSends) {
  TavrinSharedClipboardState state;
  state.activate(10);
  const TavrinSharedClipboardItem declared{{Kind::file, std::nullopt, "big.bin", 900'000}, std::nullopt};
  const auto before = state;
  EXPECT_FALSE(state.prepareLocalDeclaration(declared, 10));  // count already taken in
  EXPECT_EQ(state.lastObservedChangeCount(), before.lastObservedChangeCount());
  EXPECT_EQ(state.maxKnownLogicalVersion(), 0u);

  state.recordRemoteDeclaration(12, token(2), 500);
  EXPECT_TRUE(state.shouldSuppressLocalSend(12));
  EXPECT_FALSE(state.prepareLocalDeclaration(textItem("x"), 11));   // has a payload: suppressed
  EXPECT_EQ(state.lastObservedChangeCount(), 11);
  ASSERT_TRUE(state.prepareLocalDeclaration(declared, 12));          // no payload: declared anyway
  state.recordRemoteDeclaration(12, token(7), 600);
  EXPECT_FALSE(state.prepareLocalSend(textItem("y"), 12));
  const auto explicitSend = state.prepareExplicitLocalSend(textItem("y"), 12);
  ASSERT_TRUE(explicitSend);
  EXPECT_EQ(explicitSend->orderingToken.logicalVersion, 8u);
  EXPECT_FALSE(state.suppressLocalSendUntilChangeCount());
  EXPECT_FALSE(state.remoteOriginAttributedChangeCountUpperBound());

  // A declaration without a time assigns the bound outright, lowering it, and opens no window.
  state.recordSuppressedLocalSend(12);
  state.recordRemoteDeclaration(10, token(9), std::nullopt);
  EXPECT_EQ(state.suppressLocalSendUntilChangeCount(), 10);
  EXPECT_FALSE(state.remoteOriginAttributionDeadlineMs());
}

TEST(TavrinSharedClipboardState, APeerCannotExhaustTheClock) {
  const auto largest = std::numeric_limits<std::uint64_t>::max();
  const auto limit = clipboard::maximumRemoteLogicalVersion;
  TavrinSharedClipboardState state;
  state.activate(0);
  // The largest version is never applied nor observed.
  EXPECT_FALSE(state.shouldApplyRemoteUpdate(token(largest)));
  EXPECT_FALSE(state.recordRemoteTransferObservation(1, token(limit + 1), 10));
  EXPECT_EQ(state.maxKnownLogicalVersion(), 0u);
  // Recorded anyway by a careless caller, it does not push the clock past the limit.
  state.recordRemoteWrite(1, token(largest), 10);
  EXPECT_EQ(state.maxKnownLogicalVersion(), limit);
  const auto local = state.prepareExplicitLocalSend(textItem("mine"), 2);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->orderingToken.logicalVersion, limit + 1);

  // At the limit itself the next local change still orders after it, and the stale update stays out.
  TavrinSharedClipboardState other;
  other.activate(0);
  ASSERT_TRUE(other.shouldApplyRemoteUpdate(token(limit, 0xFF)));
  other.recordRemoteWrite(1, token(limit, 0xFF), 10);
  const auto newer = other.prepareLocalSend(textItem("mine"), 2);
  ASSERT_TRUE(newer);
  EXPECT_GT(newer->orderingToken, token(limit, 0xFF));
  EXPECT_FALSE(other.shouldApplyRemoteUpdate(token(limit, 0xFF)));
  for (std::uint64_t v : {limit + 1, largest}) EXPECT_FALSE(other.shouldApplyRemoteUpdate(token(v, 0xFF)));
}

// A host and a client, each with a pasteboard and a state, exchanging real
// update messages: a change crosses once and never echoes back.
class TwoSides : public ::testing::Test {
 protected:
  struct Side {
    TavrinSharedClipboardState state;
    TavrinSharedClipboardReceiver receiver;
    std::int64_t changeCount = 100;
    std::optional<TavrinSharedClipboardItem> pasteboard;
    std::vector<tavrin::wire::SharedClipboardUpdateMessage> inbox;
    int writes = 0;
    std::int64_t polledChangeCount = 100;
  };
  const TavrinMediaSecurityContext context{pf::Bytes(32, 0x33), nullptr, false};
  Side host, client;
  std::int64_t now = 1'700'000'000'000;

  void SetUp() override {
    host.state.activate(host.changeCount);
    client.state.activate(client.changeCount);
  }

  // The user (or the pasteboard writer) changes a side's pasteboard.
  static void change(Side& side, TavrinSharedClipboardItem item, int steps = 1) {
    side.pasteboard = std::move(item);
    side.changeCount += steps;
  }
  // The side's pasteboard monitor fires: a change in the attribution window
  // belongs to the remote origin; any other goes out unless it is an echo.
  bool poll(Side& from, Side& to) {
    if (std::exchange(from.polledChangeCount, from.changeCount) == from.changeCount) return false;  // no change
    if (from.state.recordPasteboardChangeObservation(from.changeCount, now)) return false;
    const auto send = from.state.prepareLocalSend(*from.pasteboard, from.changeCount);
    if (!send) return false;
    for (const auto& message : clipboard::makeUpdateMessages(*send, now, context)) {
      to.inbox.push_back(message.decode<tavrin::wire::SharedClipboardUpdateMessage>());
    }
    return true;
  }
  // The receiving side takes in its messages and writes what is newer.
  void deliver(Side& side) {
    for (const auto& message : std::exchange(side.inbox, {})) {
      side.state.recordRemoteTransferObservation(side.changeCount, message.orderingToken(), now);
      const auto received = side.receiver.receive(message, context);
      if (!received || !side.state.shouldApplyRemoteUpdate(received->orderingToken)) continue;
      change(side, received->item, 2);  // writing one item can count as two changes
      ++side.writes;
      side.state.recordRemoteWrite(side.changeCount - 1, received->orderingToken, now);
    }
  }
};

TEST_F(TwoSides, AChangeCrossesOnceAndDoesNotEcho) {
  change(host, textItem(std::string(9'000, 'h')));
  ASSERT_TRUE(poll(host, client));
  EXPECT_EQ(client.inbox.size(), 3u);
  deliver(client);
  EXPECT_EQ(client.writes, 1);
  EXPECT_EQ(client.pasteboard, host.pasteboard);
  now += 50;
  EXPECT_FALSE(poll(client, host));  // the second change of the write is attributed to the host
  EXPECT_TRUE(host.inbox.empty());

  // Delivered again, the same change is not written again.
  change(host, textItem("second"));
  ASSERT_TRUE(poll(host, client));
  auto again = client.inbox;
  deliver(client);
  client.inbox = again;
  deliver(client);
  EXPECT_EQ(client.writes, 2);

  // The client's own next copy goes back and wins over the host's older one.
  now += 9'000;
  change(client, textItem("from the client"));
  ASSERT_TRUE(poll(client, host));
  deliver(host);
  EXPECT_EQ(host.writes, 1);
  EXPECT_EQ(host.pasteboard, client.pasteboard);
  now += 10;
  EXPECT_FALSE(poll(host, client));
  EXPECT_EQ(host.state.latestOrderingToken(), client.state.latestOrderingToken());
}

TEST_F(TwoSides, ALateStaleUpdateIsNotWrittenAgain) {
  change(host, textItem("old host copy"));
  ASSERT_TRUE(poll(host, client));
  const auto stale = client.inbox;
  deliver(client);
  now += 9'000;
  change(client, textItem("newer client copy"));
  ASSERT_TRUE(poll(client, host));
  deliver(host);
  client.inbox = stale;  // the host's old change arrives once more
  deliver(client);
  EXPECT_EQ(client.writes, 1);
  EXPECT_EQ(client.pasteboard, textItem("newer client copy"));
  EXPECT_EQ(host.pasteboard, textItem("newer client copy"));
}

TEST_F(TwoSides, ConcurrentCopiesSettleOnOneItem) {
  change(host, textItem("host copy"));
  change(client, textItem("client copy"));
  ASSERT_TRUE(poll(host, client));
  ASSERT_TRUE(poll(client, host));
  deliver(host);
  deliver(client);
  // Equal versions: the change identifiers decide, the same way on both sides.
  EXPECT_EQ(host.writes + client.writes, 1);
  EXPECT_EQ(host.pasteboard, client.pasteboard);
  now += 10;
  EXPECT_FALSE(poll(host, client));
  EXPECT_FALSE(poll(client, host));
  EXPECT_EQ(host.state.latestOrderingToken(), client.state.latestOrderingToken());
}

}  // namespace
}  // namespace tavrin::kit
