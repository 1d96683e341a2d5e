#include "Quarn/session/QuarnSessionKeyConfirmation.hpp"

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

bool QuarnSessionKeyConfirmation::applies(const QuarnSessionSecurityContext& securityContext) noexcept {
  return securityContext.cipherMode() == QuarnSessionCipherMode::sequencedV2;
}

fd::Bytes QuarnSessionKeyConfirmation::makeKeyConfirmationChallenge() {
  return platform::crypto::randomBytes(challengeByteCount);
}

boost::asio::awaitable<void> QuarnSessionKeyConfirmation::sendKeyConfirmation(
    Kind kind, fd::Bytes challenge, QuarnSessionSecurityContext securityContext, Deadline deadline, Channel channel) {
  const QuarnSessionKeyConfirmationMessage message{kind, std::move(challenge)};
  auto record =
      securityContext.seal(fd::encodeJsonBytes(message.toJson()), QuarnSessionTrafficClass::keyConfirmation);
  co_await channel.send(std::move(record), deadline, timeoutDetail);
}

boost::asio::awaitable<QuarnSessionKeyConfirmationMessage> QuarnSessionKeyConfirmation::receiveKeyConfirmation(
    QuarnSessionSecurityContext securityContext, Deadline deadline, Channel channel) {
  auto record = co_await channel.receive(maximumMessageBytes, deadline, timeoutDetail);
  auto opened = securityContext.open(record, QuarnSessionTrafficClass::keyConfirmation);
  co_return QuarnSessionKeyConfirmationMessage::fromJson(fd::parseJson(fd::ByteView(opened)));
}

boost::asio::awaitable<void> QuarnSessionKeyConfirmation::confirmSessionKeys(
    QuarnSessionRole role, QuarnSessionSecurityContext securityContext, Deadline deadline, Channel channel) {
  if (role == QuarnSessionRole::receiver) {
    const auto challenge = makeKeyConfirmationChallenge();
    co_await sendKeyConfirmation(Kind::receiverChallenge, challenge, securityContext, deadline, channel);
    const auto response = co_await receiveKeyConfirmation(securityContext, deadline, channel);
    if (response.kind != Kind::initiatorResponse || response.challenge != challenge)
      throw QuarnError::authenticationFailed();
    co_await sendKeyConfirmation(Kind::receiverAcknowledgement, challenge, securityContext, deadline, channel);
    co_return;
  }
  const auto challenge = co_await receiveKeyConfirmation(securityContext, deadline, channel);
  if (challenge.kind != Kind::receiverChallenge || challenge.challenge.size() != challengeByteCount)
    throw QuarnError::authenticationFailed();
  co_await sendKeyConfirmation(Kind::initiatorResponse, challenge.challenge, securityContext, deadline, channel);
  const auto acknowledgement = co_await receiveKeyConfirmation(securityContext, deadline, channel);
  if (acknowledgement.kind != Kind::receiverAcknowledgement || acknowledgement.challenge != challenge.challenge)
    throw QuarnError::authenticationFailed();
}

}  // namespace quarn
