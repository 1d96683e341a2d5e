#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/security/QuarnSessionSecurityError.hpp"
#include "Quarn/session/QuarnSessionKeyConfirmation.hpp"
#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
using namespace std::chrono_literals;
namespace fd = platform::foundation;
using Confirmation = QuarnSessionKeyConfirmation;
using ConfirmationKind = QuarnSessionKeyConfirmationKind;
using Message = QuarnSessionKeyConfirmationMessage;

// One end of a reliable message path: what it sends lands in the peer's
// inbox; every call is noted with the deadline, detail and bound it got.
struct End {
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> inbox =
      std::make_shared<QuarnBoundedIncomingDataBuffer>(1 << 20, 64, nullptr);
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> peerInbox;
  struct Call {
    std::string operation;
    Confirmation::Deadline deadline;
    std::string detail;
    std::size_t maxBytes = 0;
  };
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::shared_ptr<std::vector<fd::Bytes>> sent = std::make_shared<std::vector<fd::Bytes>>();

  Confirmation::Channel channel() const {
    auto send = [peer = peerInbox, lock = lock, calls = calls, sent = sent](
                    fd::Bytes message, Confirmation::Deadline deadline,
                    std::string_view detail) -> boost::asio::awaitable<void> {
      {
        std::lock_guard guard(*lock);
        calls->push_back({"send", deadline, std::string(detail), 0});
        sent->push_back(message);
      }
      (void)peer->append(std::move(message));
      co_return;
    };
    auto receive = [inbox = inbox, lock = lock, calls = calls](
                       std::size_t maxBytes, Confirmation::Deadline deadline,
                       std::string_view detail) -> boost::asio::awaitable<fd::Bytes> {
      {
        std::lock_guard guard(*lock);
        calls->push_back({"receive", deadline, std::string(detail), maxBytes});
      }
      auto message = co_await inbox->next();
      if (!message) throw QuarnError::protocolError("closed");
      co_return std::move(*message);
    };
    return {std::move(send), std::move(receive)};
  }
  std::size_t sentCount() const {
    std::lock_guard guard(*lock);
    return sent->size();
  }
};

struct ConfirmationFixture : ::testing::Test {
  SessionSecurityPair pair;
  QuarnSessionSecurityContext initiatorContext = pair.initiator();
  QuarnSessionSecurityContext receiverContext = pair.receiver();
  End initiatorEnd;
  End receiverEnd;
  const Confirmation::Deadline deadline = platform::concurrency::ContinuousClock::now() + 30s;

  ConfirmationFixture() {
    initiatorEnd.peerInbox = receiverEnd.inbox;
    receiverEnd.peerInbox = initiatorEnd.inbox;
  }
  boost::asio::awaitable<void> confirm(QuarnSessionRole role) {
    return role == QuarnSessionRole::initiator
               ? Confirmation::confirmSessionKeys(role, initiatorContext, deadline, initiatorEnd.channel())
               : Confirmation::confirmSessionKeys(role, receiverContext, deadline, receiverEnd.channel());
  }
  // A message as the given side seals it.
  static fd::Bytes sealed(const QuarnSessionSecurityContext& context, ConfirmationKind kind, fd::Bytes challenge,
                          QuarnSessionTrafficClass trafficClass = QuarnSessionTrafficClass::keyConfirmation) {
    return context.seal(fd::encodeJsonBytes(Message{kind, std::move(challenge)}.toJson()), trafficClass);
  }
  static std::uint64_t sequenceOf(const fd::Bytes& record) {
    std::uint64_t sequence = 0;
    for (int i = 0; i < 8; ++i) sequence = sequence << 8 | record.at(i);
    return sequence;
  }
  // The error a coroutine ends with, described.
  template <typename Error>
  static std::string failureOf(boost::asio::awaitable<void> work) {
    try {
      testsupport::runAwaitable(std::move(work));
    } catch (const Error& error) {
      return error.what();
    }
    return "completed";
  }
};

TEST_F(ConfirmationFixture, BothEndsConfirmOverSealedJsonMessages) {
  auto receiverTask = boost::asio::co_spawn(platform::concurrency::poolExecutor(), confirm(QuarnSessionRole::receiver),
                                            boost::asio::use_future);
  testsupport::runAwaitable(confirm(QuarnSessionRole::initiator));
  ASSERT_EQ(receiverTask.wait_for(10s), std::future_status::ready);
  receiverTask.get();

  // Receiver: challenge then acknowledgement, numbered 0 and 1; initiator: one response, numbered 0.
  ASSERT_EQ(receiverEnd.sent->size(), 2u);
  ASSERT_EQ(initiatorEnd.sent->size(), 1u);
  EXPECT_EQ(sequenceOf(receiverEnd.sent->at(0)), 0u);
  EXPECT_EQ(sequenceOf(receiverEnd.sent->at(1)), 1u);
  EXPECT_EQ(sequenceOf(initiatorEnd.sent->at(0)), 0u);
  // What the records carry, opened with fresh contexts of the same session.
  auto reader = pair.initiator();
  const auto challenge = fd::parseJson(fd::ByteView(
      reader.open(receiverEnd.sent->at(0), QuarnSessionTrafficClass::keyConfirmation)));
  EXPECT_EQ(challenge.size(), 2u);
  EXPECT_EQ(challenge["kind"].get<std::string>(), "receiverChallenge");
  EXPECT_EQ(challenge["challenge"].get<std::string>().size(), 44u);
  const auto acknowledgement = Message::fromJson(fd::parseJson(fd::ByteView(
      reader.open(receiverEnd.sent->at(1), QuarnSessionTrafficClass::keyConfirmation))));
  EXPECT_EQ(acknowledgement, (Message{ConfirmationKind::receiverAcknowledgement, *fd::base64Decode(challenge["challenge"].get<std::string>())}));
  // Not a session frame, and no other class opens it.
  EXPECT_THROW((void)pair.initiator().open(receiverEnd.sent->at(0), QuarnSessionTrafficClass::control),
               QuarnSessionSecurityError);

  for (const End* end : {&initiatorEnd, &receiverEnd})
    for (const auto& call : *end->calls) {
      SCOPED_TRACE(call.operation);
      EXPECT_EQ(call.deadline, deadline);
      EXPECT_EQ(call.detail, "Authenticated Quarn session key confirmation timed out.");
      if (call.operation == "receive") {
        EXPECT_EQ(call.maxBytes, 1024u);
      }
    }
  EXPECT_EQ(initiatorEnd.calls->size(), 3u);
  EXPECT_EQ(receiverEnd.calls->size(), 3u);
}

TEST_F(ConfirmationFixture, TheReceiverRefusesAnythingButItsOwnChallengeBackAndDoesNotAcknowledge) {
  struct Row {
    const char* name;
    std::function<fd::Bytes(const fd::Bytes& challenge)> answer;
  };
  const Row rows[] = {
      {"one bit changed", [&](const fd::Bytes& c) { auto b = c; b[17] ^= 0x08; return sealed(initiatorContext, ConfirmationKind::initiatorResponse, b); }},
      {"an acknowledgement instead", [&](const fd::Bytes& c) { return sealed(initiatorContext, ConfirmationKind::receiverAcknowledgement, c); }},
      {"a challenge of its own", [&](const fd::Bytes& c) { return sealed(initiatorContext, ConfirmationKind::receiverChallenge, c); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    End receiverSide;
    End scripted;
    receiverSide.peerInbox = scripted.inbox;
    auto work = Confirmation::confirmSessionKeys(QuarnSessionRole::receiver, pair.receiver(), deadline,
                                                 receiverSide.channel());
    auto task = boost::asio::co_spawn(platform::concurrency::poolExecutor(), std::move(work), boost::asio::use_future);
    auto record = testsupport::runAwaitable(scripted.inbox->next());
    ASSERT_TRUE(record);
    auto peer = pair.initiator();
    initiatorContext = peer;
    const auto challenge =
        Message::fromJson(fd::parseJson(fd::ByteView(peer.open(*record, QuarnSessionTrafficClass::keyConfirmation))));
    ASSERT_EQ(challenge.challenge.size(), 32u);
    (void)receiverSide.inbox->append(row.answer(challenge.challenge));
    ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
    try {
      task.get();
      ADD_FAILURE() << "confirmed";
    } catch (const QuarnError& error) {
      EXPECT_EQ(error.kind(), QuarnError::Kind::authenticationFailed);
    }
    EXPECT_EQ(receiverSide.sentCount(), 1u);
  }
}

TEST_F(ConfirmationFixture, TheInitiatorRefusesABadChallengeWithoutAnswering) {
  auto sealedBy = [&](const QuarnSessionSecurityContext& context, ConfirmationKind kind, std::size_t size,
                      QuarnSessionTrafficClass trafficClass = QuarnSessionTrafficClass::keyConfirmation) {
    return sealed(context, kind, fd::Bytes(size, 0x5c), trafficClass);
  };
  struct Row {
    const char* name;
    std::function<fd::Bytes(const QuarnSessionSecurityContext& peer)> message;
    std::string expected;
  };
  const std::string authenticationFailed = QuarnError::authenticationFailed().what();
  const std::string decryptFailed = QuarnSessionSecurityError(QuarnSessionSecurityError::Case::decryptFailed).what();
  const Row rows[] = {
      {"31 bytes", [&](const auto& peer) { return sealedBy(peer, ConfirmationKind::receiverChallenge, 31); }, authenticationFailed},
      {"33 bytes", [&](const auto& peer) { return sealedBy(peer, ConfirmationKind::receiverChallenge, 33); }, authenticationFailed},
      {"out of turn", [&](const auto& peer) { return sealedBy(peer, ConfirmationKind::receiverAcknowledgement, 32); }, authenticationFailed},
      {"plaintext JSON", [&](const auto&) { return fd::encodeJsonBytes(Message{ConfirmationKind::receiverChallenge, fd::Bytes(32, 1)}.toJson()); }, decryptFailed},
      {"another class", [&](const auto& peer) { return sealedBy(peer, ConfirmationKind::receiverChallenge, 32, QuarnSessionTrafficClass::control); }, decryptFailed},
      {"not a message", [&](const auto& peer) { return peer.seal(fd::Bytes{'{', '}'}, QuarnSessionTrafficClass::keyConfirmation); }, "No value associated with key \"kind\"."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    End initiatorSide;
    End scripted;
    initiatorSide.peerInbox = scripted.inbox;
    (void)initiatorSide.inbox->append(row.message(pair.receiver()));
    std::string failure;
    try {
      testsupport::runAwaitable(Confirmation::confirmSessionKeys(QuarnSessionRole::initiator, pair.initiator(),
                                                                 deadline, initiatorSide.channel()));
      failure = "confirmed";
    } catch (const fd::Error& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, row.expected);
    EXPECT_EQ(initiatorSide.sentCount(), 0u);
  }
}

TEST_F(ConfirmationFixture, OnlySequencedSessionsConfirm) {
  EXPECT_TRUE(Confirmation::applies(pair.initiator()));
  EXPECT_FALSE(Confirmation::applies(pair.initiator(QuarnSessionCipherMode::legacyRandomNonce)));
  EXPECT_NE(Confirmation::makeKeyConfirmationChallenge(), Confirmation::makeKeyConfirmationChallenge());
  EXPECT_EQ(Confirmation::makeKeyConfirmationChallenge().size(), 32u);
}

TEST(QuarnSessionKeyConfirmationMessageTests, JsonFormReadsInAnyOrder) {
  const Message message{ConfirmationKind::initiatorResponse, fd::Bytes(32, 0xfb)};
  EXPECT_EQ(fd::encodeJson(message.toJson()),
            "{\"kind\":\"initiatorResponse\",\"challenge\":\"" + fd::base64Encode(fd::Bytes(32, 0xfb)) + "\"}");
  EXPECT_EQ(Message::fromJson(fd::parseJson("{\"challenge\":\"AAE=\",\"kind\":\"receiverAcknowledgement\"}")),
            (Message{ConfirmationKind::receiverAcknowledgement, fd::Bytes{0, 1}}));
  EXPECT_THROW((void)Message::fromJson(fd::parseJson("{\"challenge\":\"AAE=\",\"kind\":\"hello\"}")),
               fd::JsonDecodingError);
}

}  // namespace
