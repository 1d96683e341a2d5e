// One message of key confirmation, the last step of an encrypted session's
// setup: the receiver's challenge, the initiator's response and the
// receiver's acknowledgement, each carrying the same 32 random bytes.
//
//   auto message = QuarnSessionKeyConfirmationMessage{Kind::receiverChallenge, challenge};
//   Json json = message.toJson();   // {"kind":"receiverChallenge","challenge":"<Base64>"}
#pragma once

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace quarn {

enum class QuarnSessionKeyConfirmationKind { receiverChallenge, initiatorResponse, receiverAcknowledgement };

PLATFORM_RAW_VALUES(QuarnSessionKeyConfirmationKind,
                    {QuarnSessionKeyConfirmationKind::receiverChallenge, "receiverChallenge"},
                    {QuarnSessionKeyConfirmationKind::initiatorResponse, "initiatorResponse"},
                    {QuarnSessionKeyConfirmationKind::receiverAcknowledgement, "receiverAcknowledgement"})

struct QuarnSessionKeyConfirmationMessage {
  using Kind = QuarnSessionKeyConfirmationKind;

  Kind kind = Kind::receiverChallenge;
  platform::foundation::Bytes challenge;

  /// Exactly the keys "kind" and "challenge" (Base64).
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Reads both keys in any order; other keys are ignored.
  [[nodiscard]] static QuarnSessionKeyConfirmationMessage fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnSessionKeyConfirmationMessage&, const QuarnSessionKeyConfirmationMessage&) =
      default;
};

}  // namespace quarn
