#include "TavrinKit/clipboard/TavrinSharedClipboardUpdateMessages.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"

namespace tavrin::kit {
namespace {

namespace pf = platform::foundation;
namespace clipboard = TavrinSharedClipboard;
using Kind = SharedClipboardRepresentationKind;
using tavrin::wire::ControlMessage;
using tavrin::wire::ControlMessageType;
using tavrin::wire::SharedClipboardUpdateMessage;

const TavrinMediaSecurityContext context(pf::Bytes(32, 0x42), nullptr, false);

pf::Bytes pattern(std::size_t length) {
  pf::Bytes bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(k * 7 + k / 251);
  return bytes;
}

TavrinSharedClipboardLocalSend send(Kind kind, pf::Bytes payload, std::optional<std::int64_t> byteCount = {}) {
  const auto count = byteCount.value_or(static_cast<std::int64_t>(payload.size()));
  return {{{kind, "public.utf8-plain-text", std::nullopt, count}, std::move(payload)}, {17, pf::UUID::random()}};
}

/// The bodies as a peer reads them: each frame parsed back from its bytes.
std::vector<SharedClipboardUpdateMessage> bodies(const std::vector<ControlMessage>& messages) {
  std::vector<SharedClipboardUpdateMessage> result;
  for (const auto& message : messages) {
    EXPECT_EQ(message.type, ControlMessageType::sharedClipboardUpdate);
    const auto frame = message.serialize();
    const auto parsed = ControlMessage::deserialize(frame);
    EXPECT_TRUE(parsed.success());
    result.push_back(SharedClipboardUpdateMessage::fromJson(pf::parseJson(parsed.success()->message.payload)));
  }
  return result;
}

/// A PNG header the image check accepts, padded with image data to `length`.
pf::Bytes pngOfLength(std::size_t length) {
  pf::Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                0,    0,   0,   64,  0,    0,    0,    64,   8, 2, 0, 0,  0,   1,   2,   3,  4};
  const auto data = static_cast<std::uint32_t>(length - png.size() - 8);
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(data >> shift));
  png.insert(png.end(), {'I', 'D', 'A', 'T'});
  png.resize(length, 0x55);
  return png;
}

TEST(TavrinSharedClipboardUpdateMessages, ChunkPayload) {
  EXPECT_EQ(clipboard::chunkPayload({}), std::vector<pf::Bytes>(1));
  EXPECT_EQ(clipboard::chunkPayload(pattern(4'096)), std::vector<pf::Bytes>{pattern(4'096)});
  const auto whole = pattern(8'193);
  const auto chunks = clipboard::chunkPayload(whole);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], pf::Bytes(whole.begin(), whole.begin() + 4'096));
  EXPECT_EQ(chunks[1], pf::Bytes(whole.begin() + 4'096, whole.begin() + 8'192));
  EXPECT_EQ(chunks[2], pf::Bytes{whole.back()});
}

TEST(TavrinSharedClipboardUpdateMessages, ChunksSealedInOrder) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> sealed;
  };
  const Case cases[] = {{10'000, {4'124, 4'124, 1'836}}, {4'096, {4'124}}, {4'097, {4'124, 29}}, {1, {29}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto local = send(Kind::text, pattern(c.length));
    const auto messages = bodies(clipboard::makeUpdateMessages(local, 1'700'000'000'123, context));
    ASSERT_EQ(messages.size(), c.sealed.size());
    pf::Bytes opened;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      const auto& m = messages[k];
      EXPECT_EQ(m.changeID, local.orderingToken.changeID);
      EXPECT_EQ(m.logicalVersion, 17u);
      EXPECT_EQ(m.sentAtMs, 1'700'000'000'123);
      EXPECT_EQ(m.representation, local.item.representation);
      EXPECT_EQ(m.chunkIndex, static_cast<std::int64_t>(k));
      EXPECT_EQ(m.chunkCount, static_cast<std::int64_t>(c.sealed.size()));
      ASSERT_TRUE(m.encryptedPayload);
      EXPECT_EQ(m.encryptedPayload->size(), c.sealed[k]);
      EXPECT_TRUE(clipboard::isValidIncomingUpdateEnvelope(m.representation, m.chunkIndex, m.chunkCount,
                                                           static_cast<std::int64_t>(m.encryptedPayload->size())));
      const auto chunk = TavrinMediaSecurity::decryptClipboardPayload(
          *m.encryptedPayload, context, static_cast<std::int64_t>(c.sealed[k]) - 28);
      opened.insert(opened.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(opened, *local.item.payload);
  }
}

TEST(TavrinSharedClipboardUpdateMessages, PayloadsThatMayNotBeSentBecomeDeclarations) {
  const std::pair<const char*, TavrinSharedClipboardLocalSend> cases[] = {
      {"unsupported item", {TavrinSharedClipboardItem::unsupported(5'000), {3, pf::UUID::random()}}},
      {"length differs from the byte count", send(Kind::text, pattern(100), 101)},
      {"not an image", send(Kind::image, pattern(5'000))},
      {"text over the limit", send(Kind::text, pattern(262'145))},
      {"empty payload", send(Kind::text, {})},
  };
  for (const auto& [what, local] : cases) {
    SCOPED_TRACE(what);
    const auto messages = bodies(clipboard::makeUpdateMessages(local, 5, context));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].encryptedPayload);
    EXPECT_EQ(messages[0].chunkIndex, 0);
    EXPECT_EQ(messages[0].chunkCount, 1);
    EXPECT_EQ(messages[0].representation, local.item.representation);  // the byte count unchanged too
    EXPECT_EQ(messages[0].orderingToken(), local.orderingToken);
  }
}

TEST(TavrinSharedClipboardUpdateMessages, TwoCallsDifferOnlyInTheirSealedBytes) {
  const auto local = send(Kind::text, pattern(5'000));
  auto first = bodies(clipboard::makeUpdateMessages(local, 9, context));
  auto second = bodies(clipboard::makeUpdateMessages(local, 9, context));
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_NE(first[k].encryptedPayload, second[k].encryptedPayload);
    first[k].encryptedPayload.reset();
    second[k].encryptedPayload.reset();
    EXPECT_EQ(first[k].toJson(), second[k].toJson());
  }
}

TEST(TavrinSharedClipboardReceiver, ReassemblesWhatTheSenderMade) {
  TavrinSharedClipboardReceiver receiver;
  const auto local = send(Kind::text, pattern(10'000));
  auto messages = bodies(clipboard::makeUpdateMessages(local, 44, context));
  std::swap(messages[0], messages[2]);
  EXPECT_FALSE(receiver.receive(messages[0], context));
  EXPECT_FALSE(receiver.receive(messages[1], context));
  const auto change = receiver.receive(messages[2], context);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->item, local.item);
  EXPECT_EQ(change->orderingToken, local.orderingToken);
  EXPECT_EQ(change->sentAtMs, 44);
  EXPECT_EQ(receiver.pendingTransferCount(), 0);

  // A declaration arrives as its representation without payload.
  const auto declared = bodies(clipboard::makeUpdateMessages(send(Kind::text, pattern(9), 300'000), 1, context));
  const auto declaration = receiver.receive(declared[0], context);
  ASSERT_TRUE(declaration);
  EXPECT_FALSE(declaration->item.payload);
  EXPECT_EQ(declaration->item.representation.byteCount, 300'000);
}

TEST(TavrinSharedClipboardReceiver, RefusesWhatDoesNotOpenOrFit) {
  TavrinSharedClipboardReceiver receiver;
  const auto local = send(Kind::text, pattern(5'000));
  const auto messages = bodies(clipboard::makeUpdateMessages(local, 1, context));
  const TavrinMediaSecurityContext otherKey(pf::Bytes(32, 0x43), nullptr, false);
  EXPECT_FALSE(receiver.receive(messages[0], otherKey));

  auto flipped = messages[0];
  (*flipped.encryptedPayload)[40] ^= 1;
  EXPECT_FALSE(receiver.receive(flipped, context));
  auto lying = messages[1];
  lying.representation.byteCount = 4'500;  // same chunk count, a shorter last chunk: not opened
  EXPECT_FALSE(receiver.receive(lying, context));
  auto declaredAsChunk = messages[1];
  declaredAsChunk.encryptedPayload.reset();
  EXPECT_FALSE(receiver.receive(declaredAsChunk, context));
  EXPECT_EQ(receiver.pendingTransferCount(), 0);

  // The untouched messages still make the change.
  EXPECT_FALSE(receiver.receive(messages[0], context));
  EXPECT_TRUE(receiver.receive(messages[1], context));
}

TEST(TavrinSharedClipboardReceiver, AnImageMustBeOneImageWhenWhole) {
  TavrinSharedClipboardReceiver receiver;
  const auto image = send(Kind::image, pngOfLength(9'000));
  auto messages = bodies(clipboard::makeUpdateMessages(image, 1, context));
  ASSERT_EQ(messages.size(), 3u);
  for (int k = 0; k < 2; ++k) EXPECT_FALSE(receiver.receive(messages[k], context));
  ASSERT_TRUE(receiver.receive(messages[2], context));

  // A sender that skips the image check: every chunk opens, the whole is refused.
  pf::Bytes notAnImage = pngOfLength(9'000);
  notAnImage[1] = 'X';
  const auto chunks = clipboard::chunkPayload(notAnImage);
  const auto id = pf::UUID::random();
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    SharedClipboardUpdateMessage m{id, 2, 1, image.item.representation,
                                   TavrinMediaSecurity::encryptClipboardPayload(chunks[k], context),
                                   static_cast<std::int64_t>(k), 3};
    EXPECT_FALSE(receiver.receive(m, context));
  }
  EXPECT_EQ(receiver.pendingTransferCount(), 0);
}

}  // namespace
}  // namespace tavrin::kit
