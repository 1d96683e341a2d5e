#include "tavrin-connectivity/TavrinConnectivitySession.hpp"

#include "Quarn/node/QuarnNode.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-connectivity/TavrinForwardedStream.hpp"
#include "tavrin-connectivity/TavrinNetworkConfiguration.hpp"

namespace tavrin::connectivity {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

pf::Json TavrinSessionBootstrapProgress::toJson() const {
  pf::Json json = pf::Json::object();
  json["phase"] = pf::rawValueJson(phase);
  pf::putOptional(json, "failureReason", failureReason);
  return json;
}

TavrinSessionBootstrapProgress TavrinSessionBootstrapProgress::fromJson(const pf::Json& json) {
  return {pf::requireEnum<TavrinSessionBootstrapPhase>(json, "phase"), pf::optionalString(json, "failureReason")};
}

TavrinSessionBootstrapPhase TavrinConnectivitySessionAdapter::sessionBootstrapPhase(
    quarn::QuarnAuthenticatedSessionBootstrapPhase phase) {
  return *pf::fromRawValue<TavrinSessionBootstrapPhase>(quarn::rawValue(phase));
}

TavrinSessionBootstrapProgress TavrinConnectivitySessionAdapter::sessionBootstrapProgress(
    const quarn::QuarnAuthenticatedSessionBootstrapProgress& progress) {
  return {sessionBootstrapPhase(progress.phase), progress.failureReason};
}

quarn::QuarnNetworkConfiguration TavrinConnectivitySessionAdapter::resolvedClientNetworkConfiguration(
    quarn::QuarnNetworkConfiguration configuration) {
  if (configuration.serviceType == quarn::Quarn::serviceType)
    configuration.serviceType = TavrinNetworkConfiguration::defaultConfiguration().serviceType;
  return configuration;
}

quarn::QuarnSessionAvailability TavrinConnectivitySessionAdapter::quarnAvailability(
    wire::TavrinHostSessionAvailability availability) {
  return *quarn::sessionAvailabilityFromRawValue(pf::rawValue(availability));
}

wire::TavrinHostSessionAvailability TavrinConnectivitySessionAdapter::hostSessionAvailability(
    quarn::QuarnSessionAvailability availability) {
  return *pf::fromRawValue<wire::TavrinHostSessionAvailability>(quarn::rawValue(availability));
}

std::optional<TavrinNetworkPathSnapshot> currentHostMediaPathSnapshot(
    const std::optional<quarn::QuarnSessionNetworkPathSnapshot>& liveSnapshot,
    const std::optional<quarn::QuarnSessionNetworkPathSnapshot>& bootstrapSnapshot) {
  const auto& chosen = liveSnapshot ? liveSnapshot : bootstrapSnapshot;
  if (!chosen) return std::nullopt;
  return TavrinNetworkPathClassifier::classify(*chosen);
}

awaitable<TavrinTransportKind> QuarnTavrinConnectivitySession::selectedTransportKind() {
  co_return selectedTransportKind_;
}

awaitable<std::optional<TavrinTransportPathSnapshot>> QuarnTavrinConnectivitySession::transportPathSnapshot() {
  const auto read = co_await session_->pathAndContext();
  co_return TavrinConnectivityQuarnAdapter::transportPathSnapshot(read.path, read.context, selectedTransportKind_,
                                                                  targetSource_);
}

awaitable<std::optional<TavrinPeerDescriptor>> QuarnTavrinConnectivitySession::peerDescriptor() {
  const auto context = co_await session_->context();
  if (!context) co_return std::nullopt;
  co_return TavrinConnectivityQuarnAdapter::peerDescriptor(context->peerIdentity, context->peerAdvertisement,
                                                           targetSource_);
}

awaitable<pc::AsyncStream<TavrinTransportPathSnapshot>> QuarnTavrinConnectivitySession::makeTransportPathObserver() {
  auto paths = co_await session_->makePathObserver();
  // The forwarding task holds the session weakly: an observer never keeps it alive.
  std::weak_ptr<quarn::QuarnAuthenticatedSession> weak = session_;
  TavrinForwardingStep<TavrinTransportPathSnapshot, quarn::QuarnSessionNetworkPathSnapshot> step =
      [weak, kind = selectedTransportKind_, source = targetSource_](
          quarn::QuarnSessionNetworkPathSnapshot path,
          const pc::AsyncStream<TavrinTransportPathSnapshot>::Continuation& to) -> awaitable<bool> {
    auto session = weak.lock();
    if (!session) co_return false;
    const auto context = co_await session->context();
    if (auto snapshot = TavrinConnectivityQuarnAdapter::transportPathSnapshot(path, context, kind, source))
      to.yield(std::move(*snapshot));
    co_return true;
  };
  co_return forwardedStream<TavrinTransportPathSnapshot>(std::move(paths), pc::BufferingPolicy::bufferingNewest(1),
                                                         std::move(step));
}

awaitable<void> QuarnTavrinConnectivitySession::cancel() { co_await session_->cancel(); }

}  // namespace tavrin::connectivity
