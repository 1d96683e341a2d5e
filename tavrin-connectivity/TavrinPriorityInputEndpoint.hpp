// The contract of a session's priority-input lane as the product sends and
// reads input: four delivery modes and a sequence of incoming payloads. The
// Quarn priority-input endpoint is its one conformer, through
// TavrinQuarnPriorityInputEndpoint.
//
//   std::shared_ptr<TavrinPriorityInputEndpointProtocol> lane =
//       std::make_shared<TavrinQuarnPriorityInputEndpoint>(co_await session->makePriorityInputEndpoint());
//   lane->sendRealtime(payload);                       // fire and forget
//   auto incoming = lane->makeIncomingPayloadStream();  // payloads of at most 1 MiB
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "platform/foundation/Bytes.hpp"

namespace tavrin::connectivity {

struct TavrinPriorityInputEndpointLimits {
  /// The default bound on one incoming payload, the Quarn endpoint's own limit.
  static constexpr std::int64_t maximumPayloadBytes = 1'048'576;
};
static_assert(TavrinPriorityInputEndpointLimits::maximumPayloadBytes ==
              quarn::QuarnPriorityInputEndpoint::maximumPayloadBytes);

/// A conformer overrides the five requirements and brings the protocol's
/// one-argument forms in beside them with using-declarations.
class TavrinPriorityInputEndpointProtocol {
 public:
  /// Called once, from any thread, with the error or none.
  using Completion = std::function<void(std::exception_ptr)>;

  virtual ~TavrinPriorityInputEndpointProtocol() = default;

  virtual void sendRealtime(platform::foundation::ByteView payload, Completion onComplete) = 0;
  virtual void sendRealtimeSequenced(platform::foundation::ByteView payload, Completion onComplete) = 0;
  virtual void sendContinuous(platform::foundation::ByteView payload, Completion onComplete) = 0;
  virtual void sendProtected(platform::foundation::ByteView payload, Completion onComplete) = 0;
  [[nodiscard]] virtual quarn::QuarnIncomingByteSequence makeIncomingPayloadStream(std::int64_t maxBytes) = 0;

  /// The same sends with a completion that drops the outcome.
  void sendRealtime(platform::foundation::ByteView payload) { sendRealtime(payload, ignoreOutcome); }
  void sendRealtimeSequenced(platform::foundation::ByteView payload) { sendRealtimeSequenced(payload, ignoreOutcome); }
  void sendContinuous(platform::foundation::ByteView payload) { sendContinuous(payload, ignoreOutcome); }
  void sendProtected(platform::foundation::ByteView payload) { sendProtected(payload, ignoreOutcome); }
  /// Payloads of at most TavrinPriorityInputEndpointLimits::maximumPayloadBytes.
  [[nodiscard]] quarn::QuarnIncomingByteSequence makeIncomingPayloadStream() {
    return makeIncomingPayloadStream(TavrinPriorityInputEndpointLimits::maximumPayloadBytes);
  }

 private:
  static void ignoreOutcome(std::exception_ptr) {}
};

/// Forwards each requirement to the Quarn endpoint's member of the same name.
class TavrinQuarnPriorityInputEndpoint final : public TavrinPriorityInputEndpointProtocol {
 public:
  explicit TavrinQuarnPriorityInputEndpoint(std::shared_ptr<quarn::QuarnPriorityInputEndpoint> endpoint)
      : endpoint_(std::move(endpoint)) {}

  using TavrinPriorityInputEndpointProtocol::makeIncomingPayloadStream;
  using TavrinPriorityInputEndpointProtocol::sendContinuous;
  using TavrinPriorityInputEndpointProtocol::sendProtected;
  using TavrinPriorityInputEndpointProtocol::sendRealtime;
  using TavrinPriorityInputEndpointProtocol::sendRealtimeSequenced;

  void sendRealtime(platform::foundation::ByteView payload, Completion onComplete) override {
    endpoint_->sendRealtime(payload, std::move(onComplete));
  }
  void sendRealtimeSequenced(platform::foundation::ByteView payload, Completion onComplete) override {
    endpoint_->sendRealtimeSequenced(payload, std::move(onComplete));
  }
  void sendContinuous(platform::foundation::ByteView payload, Completion onComplete) override {
    endpoint_->sendContinuous(payload, std::move(onComplete));
  }
  void sendProtected(platform::foundation::ByteView payload, Completion onComplete) override {
    endpoint_->sendProtected(payload, std::move(onComplete));
  }
  [[nodiscard]] quarn::QuarnIncomingByteSequence makeIncomingPayloadStream(std::int64_t maxBytes) override {
    return endpoint_->makeIncomingPayloadStream(maxBytes);
  }

  [[nodiscard]] const std::shared_ptr<quarn::QuarnPriorityInputEndpoint>& quarnEndpoint() const noexcept {
    return endpoint_;
  }

 private:
  std::shared_ptr<quarn::QuarnPriorityInputEndpoint> endpoint_;
};

}  // namespace tavrin::connectivity
