// Key confirmation: the end of an encrypted session's setup, after trust
// approval, on sessions whose cipher mode is sequencedV2. The receiver sends
// a fresh 32-byte challenge, the initiator returns it and the receiver
// acknowledges with the same bytes; each message is its JSON text sealed
// under the keyConfirmation class, sent whole on the transport's reliable
// message path. A peer whose keys differ cannot open the other's records,
// and one that does not echo the challenge exactly is refused.
//
//   QuarnSessionKeyConfirmation::Channel channel{send, receive};   // the handshake's
//   if (QuarnSessionKeyConfirmation::applies(context))
//     co_await QuarnSessionKeyConfirmation::confirmSessionKeys(role, context, deadline, channel);
//
// Every step sends only after its previous receive completed, so at most one
// message per direction is in flight. Nothing is retried; every failure ends
// the exchange with its error.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/session/QuarnSessionKeyConfirmationMessage.hpp"
#include "Quarn/session-records/QuarnSessionRole.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnSessionKeyConfirmation {
 public:
  using Deadline = platform::concurrency::ContinuousInstant;
  using Kind = QuarnSessionKeyConfirmationKind;

  static constexpr std::size_t challengeByteCount = 32;
  /// The bound of every receive.
  static constexpr std::size_t maximumMessageBytes = 1'024;
  static constexpr std::string_view timeoutDetail = "Authenticated Quarn session key confirmation timed out.";

  /// The session transport's reliable message path, as the handshake runs
  /// it: each call is one operation raced against the deadline, failing
  /// with its timeout error carrying the detail when the deadline passes.
  struct Channel {
    std::function<boost::asio::awaitable<void>(platform::foundation::Bytes message, Deadline deadline,
                                               std::string_view timeoutDetail)>
        send;
    /// One whole message of at most `maxBytes`; a longer one is the transport's error.
    std::function<boost::asio::awaitable<platform::foundation::Bytes>(std::size_t maxBytes, Deadline deadline,
                                                                      std::string_view timeoutDetail)>
        receive;
  };

  /// Whether a session with this context confirms its keys (sequencedV2 only).
  [[nodiscard]] static bool applies(const QuarnSessionSecurityContext& securityContext) noexcept;

  /// 32 bytes from the system's random number generator.
  [[nodiscard]] static platform::foundation::Bytes makeKeyConfirmationChallenge();

  /// The whole exchange for the given role; returns only when it completed.
  /// A wrong kind, a challenge of the wrong length (initiator) or one that
  /// differs fails with QuarnError::authenticationFailed; the transport's,
  /// the security context's and the JSON decoder's errors pass through.
  [[nodiscard]] static boost::asio::awaitable<void> confirmSessionKeys(QuarnSessionRole role,
                                                                       QuarnSessionSecurityContext securityContext,
                                                                       Deadline deadline, Channel channel);

  /// Encodes, seals and sends one message.
  [[nodiscard]] static boost::asio::awaitable<void> sendKeyConfirmation(Kind kind,
                                                                        platform::foundation::Bytes challenge,
                                                                        QuarnSessionSecurityContext securityContext,
                                                                        Deadline deadline, Channel channel);
  /// Receives, opens and decodes one message.
  [[nodiscard]] static boost::asio::awaitable<QuarnSessionKeyConfirmationMessage> receiveKeyConfirmation(
      QuarnSessionSecurityContext securityContext, Deadline deadline, Channel channel);
};

}  // namespace quarn
