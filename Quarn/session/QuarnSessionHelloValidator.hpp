// Signs local session hellos and validates received ones. Both directions
// rest on one canonical signed form, the canonical hello payload (twelve
// fields written as compact JSON with sorted keys); the signer writes it
// from the request, the verifier rebuilds it from the received hello.
//
//   auto prepared = QuarnSessionHelloValidator::makePreparedSignedHello(request, *identityManager);
//   QuarnSessionHelloValidator validator;   // the process-wide hello replay protector
//   auto validated = co_await validator.validateDetailed(peerHello, "udp://10.0.0.2:9000");
//
// Validation checks, in order: protocol version 3, the key identifier of the
// presented key, the signature over the rebuilt payload, and last freshness
// and replay (so a hello that fails earlier leaves no trace in the
// protector, and the nonce of one that passes is spent). Validators hold no
// state beyond the protector and may validate concurrently from any thread.
//
// A session spends the nonce only once it trusts the key: checkDetailedNow()
// validates without spending, recordNonce() spends after the trust decision.
// Anyone can sign a hello with a key of their own, so hellos of strangers
// must not fill the protector, which refuses everyone while it is full.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/session/QuarnPreparedSessionHello.hpp"
#include "Quarn/session/QuarnValidatedSessionHello.hpp"
#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// The signed form of a hello. The signature is not part of it.
struct QuarnCanonicalHelloPayload {
  platform::foundation::UUID deviceID;
  std::string deviceName;
  /// The device-type text exactly as it travels.
  std::string deviceType;
  std::int64_t protocolVersion = 3;
  QuarnPeerAdvertisement advertisement;
  /// Sorted in ascending code-point order.
  std::vector<std::string> supportedFeatures;
  std::optional<std::string> iCloudUserID;
  std::string keyID;
  platform::foundation::Bytes publicKey;
  platform::foundation::Bytes ephemeralPublicKey;
  std::int64_t timestampMs = 0;
  std::string nonce;

  /// The payload a hello was signed over: its fields, the wire device-type
  /// text, protocol version 3 and the features sorted.
  [[nodiscard]] static QuarnCanonicalHelloPayload of(const QuarnSessionHello& hello);

  /// Keys equal to the field names; "iCloudUserID" left out when absent.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every key required but "iCloudUserID".
  [[nodiscard]] static QuarnCanonicalHelloPayload fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnCanonicalHelloPayload&, const QuarnCanonicalHelloPayload&) = default;
};

class QuarnSessionHelloValidator {
 public:
  /// The protocol version of every hello made and accepted here.
  static constexpr std::int64_t protocolVersion = 3;
  /// The settings of the process-wide hello replay protector.
  static constexpr std::int64_t sharedReplayAllowedClockSkewMs = 60'000;
  static constexpr std::int64_t sharedReplayMaxEntries = 4'096;
  static constexpr std::int64_t sharedReplayMaxNonceLength = 128;

  /// Uses the process-wide hello replay protector (created once, on first use).
  QuarnSessionHelloValidator();
  explicit QuarnSessionHelloValidator(std::shared_ptr<QuarnReplayProtector> replayProtector);

  /// The process-wide hello replay protector: it never forgets a nonce that
  /// could still be replayed, and refuses new hellos while it is full of them.
  [[nodiscard]] static const std::shared_ptr<QuarnReplayProtector>& makeSharedSessionReplayProtector();

  /// A signed hello with a fresh key-agreement key; the identity manager's,
  /// encoding and signing errors pass through unchanged.
  [[nodiscard]] static QuarnPreparedSessionHello makePreparedSignedHello(const QuarnSessionHelloRequest& request,
                                                                         QuarnIdentityManager& identityManager);
  /// The same, without the key-agreement private key.
  [[nodiscard]] static QuarnSessionHello makeSignedHello(const QuarnSessionHelloRequest& request,
                                                         QuarnIdentityManager& identityManager);

  /// Validates a received hello. Throws QuarnSessionHelloError
  /// (protocolVersionMismatch, invalidKeyID, invalidSignature, replayRejected,
  /// checked in that order) or the payload encoder's error.
  [[nodiscard]] boost::asio::awaitable<QuarnValidatedSessionHello> validateDetailed(
      QuarnSessionHello hello, std::string endpointDescription) const;
  /// The peer identity of validateDetailed().
  [[nodiscard]] boost::asio::awaitable<QuarnPeerIdentity> validate(QuarnSessionHello hello,
                                                                   std::string endpointDescription) const;
  /// validateDetailed() on the calling thread: the protector is lock-guarded,
  /// so validation never suspends.
  [[nodiscard]] QuarnValidatedSessionHello validateDetailedNow(const QuarnSessionHello& hello,
                                                               const std::string& endpointDescription) const;

  /// validateDetailedNow() without spending the nonce: the replay check only
  /// asks whether the nonce is fresh and unspent.
  [[nodiscard]] QuarnValidatedSessionHello checkDetailedNow(const QuarnSessionHello& hello,
                                                            const std::string& endpointDescription) const;
  /// Spends the nonce of a hello that checkDetailedNow() accepted; throws
  /// QuarnSessionHelloError::replayRejected when it was spent meanwhile or
  /// the protector is full of live nonces.
  void recordNonce(const QuarnSessionHello& hello) const;

  /// The canonical bytes of a payload.
  [[nodiscard]] static platform::foundation::Bytes canonicalPayloadData(const QuarnCanonicalHelloPayload& payload);

  [[nodiscard]] const std::shared_ptr<QuarnReplayProtector>& replayProtector() const noexcept { return replayProtector_; }

 private:
  [[nodiscard]] QuarnValidatedSessionHello validateNow(const QuarnSessionHello& hello,
                                                       const std::string& endpointDescription, bool spendNonce) const;

  std::shared_ptr<QuarnReplayProtector> replayProtector_;
};

}  // namespace quarn
