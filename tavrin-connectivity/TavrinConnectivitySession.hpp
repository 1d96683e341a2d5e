// How product code sees one connected Quarn session: its identifier, the
// transport it was reached over, its transport path (now and as it
// changes), its peer and its cancellation, all in product types; the
// product's copy of the session's start-up progress; the client's network
// configuration; and the path snapshot that describes a host's media path.
//
//   auto connectivity = std::make_shared<QuarnTavrinConnectivitySession>(session, TavrinTransportKind::tcp,
//                                                                        TavrinConnectivityTargetSource::bonjour);
//   auto paths = co_await connectivity->makeTransportPathObserver();
//   while (auto snapshot = co_await paths.next()) show(*snapshot);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionBootstrapProgress.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-connectivity/TavrinNetworkPathClassifier.hpp"
#include "tavrin-connectivity/TavrinPeerDescriptors.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-wire/host-services/SessionStateUpdateMessage.hpp"

namespace tavrin::connectivity {

enum class TavrinSessionBootstrapPhase {
  idle,
  transportStarting,
  transportReady,
  localHelloSent,
  remoteHelloReceived,
  trustPendingApproval,
  ready
};
PLATFORM_RAW_VALUES(TavrinSessionBootstrapPhase, {TavrinSessionBootstrapPhase::idle, "idle"},
                    {TavrinSessionBootstrapPhase::transportStarting, "transportStarting"},
                    {TavrinSessionBootstrapPhase::transportReady, "transportReady"},
                    {TavrinSessionBootstrapPhase::localHelloSent, "localHelloSent"},
                    {TavrinSessionBootstrapPhase::remoteHelloReceived, "remoteHelloReceived"},
                    {TavrinSessionBootstrapPhase::trustPendingApproval, "trustPendingApproval"},
                    {TavrinSessionBootstrapPhase::ready, "ready"})

struct TavrinSessionBootstrapProgress {
  TavrinSessionBootstrapPhase phase = TavrinSessionBootstrapPhase::idle;
  std::optional<std::string> failureReason;

  /// A failure reason is present, the empty text included.
  [[nodiscard]] bool isFailure() const noexcept { return failureReason.has_value(); }
  /// {"phase": raw text, "failureReason": text when present}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "phase" required and exact; "failureReason" missing or null is absent.
  [[nodiscard]] static TavrinSessionBootstrapProgress fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinSessionBootstrapProgress&, const TavrinSessionBootstrapProgress&) = default;
};

/// The library's values as product values, case by case.
namespace TavrinConnectivitySessionAdapter {
[[nodiscard]] TavrinSessionBootstrapPhase sessionBootstrapPhase(quarn::QuarnAuthenticatedSessionBootstrapPhase phase);
[[nodiscard]] TavrinSessionBootstrapProgress sessionBootstrapProgress(
    const quarn::QuarnAuthenticatedSessionBootstrapProgress& progress);
/// The library's default service type replaced by the product's (exact text); anything else unchanged.
[[nodiscard]] quarn::QuarnNetworkConfiguration resolvedClientNetworkConfiguration(
    quarn::QuarnNetworkConfiguration configuration);
[[nodiscard]] quarn::QuarnSessionAvailability quarnAvailability(wire::TavrinHostSessionAvailability availability);
[[nodiscard]] wire::TavrinHostSessionAvailability hostSessionAvailability(quarn::QuarnSessionAvailability availability);
}  // namespace TavrinConnectivitySessionAdapter

/// The live snapshot when there is one, else the bootstrap one, classified.
[[nodiscard]] std::optional<TavrinNetworkPathSnapshot> currentHostMediaPathSnapshot(
    const std::optional<quarn::QuarnSessionNetworkPathSnapshot>& liveSnapshot,
    const std::optional<quarn::QuarnSessionNetworkPathSnapshot>& bootstrapSnapshot);

/// One connected session as product code sees it.
class TavrinConnectivitySession {
 public:
  virtual ~TavrinConnectivitySession() = default;
  [[nodiscard]] virtual const platform::foundation::UUID& id() const = 0;
  virtual boost::asio::awaitable<TavrinTransportKind> selectedTransportKind() = 0;
  virtual boost::asio::awaitable<std::optional<TavrinTransportPathSnapshot>> transportPathSnapshot() = 0;
  virtual boost::asio::awaitable<std::optional<TavrinPeerDescriptor>> peerDescriptor() = 0;
  /// The current path first when there is one, then each change; keeps only the newest unread.
  virtual boost::asio::awaitable<platform::concurrency::AsyncStream<TavrinTransportPathSnapshot>>
  makeTransportPathObserver() = 0;
  virtual boost::asio::awaitable<void> cancel() = 0;
};

/// Over a Quarn session. Its three fields never change, so it needs no
/// strand of its own; every other answer is read from the session.
class QuarnTavrinConnectivitySession final : public TavrinConnectivitySession {
 public:
  QuarnTavrinConnectivitySession(std::shared_ptr<quarn::QuarnAuthenticatedSession> session,
                                 TavrinTransportKind selectedTransportKind, TavrinConnectivityTargetSource targetSource)
      : session_(std::move(session)), selectedTransportKind_(selectedTransportKind), targetSource_(targetSource) {}

  [[nodiscard]] const std::shared_ptr<quarn::QuarnAuthenticatedSession>& session() const noexcept { return session_; }
  [[nodiscard]] TavrinConnectivityTargetSource targetSource() const noexcept { return targetSource_; }

  [[nodiscard]] const platform::foundation::UUID& id() const override { return session_->id(); }
  boost::asio::awaitable<TavrinTransportKind> selectedTransportKind() override;
  /// The path and the context read in one step on the session's strand.
  boost::asio::awaitable<std::optional<TavrinTransportPathSnapshot>> transportPathSnapshot() override;
  /// None until the handshake has finished.
  boost::asio::awaitable<std::optional<TavrinPeerDescriptor>> peerDescriptor() override;
  boost::asio::awaitable<platform::concurrency::AsyncStream<TavrinTransportPathSnapshot>> makeTransportPathObserver()
      override;
  boost::asio::awaitable<void> cancel() override;

 private:
  const std::shared_ptr<quarn::QuarnAuthenticatedSession> session_;
  const TavrinTransportKind selectedTransportKind_;
  const TavrinConnectivityTargetSource targetSource_;
};

}  // namespace tavrin::connectivity
