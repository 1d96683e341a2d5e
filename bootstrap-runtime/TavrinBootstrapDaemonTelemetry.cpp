#include "bootstrap-runtime/TavrinBootstrapDaemonTelemetry.hpp"

#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::bootstrap_runtime {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using Coordinator = TavrinBootstrapDaemonTelemetryCoordinator;
using boost::asio::awaitable;

const std::shared_ptr<Coordinator>& Coordinator::shared() {
  static const auto* coordinator = new std::shared_ptr<Coordinator>(create());
  return *coordinator;
}

std::shared_ptr<Coordinator> Coordinator::create() { return std::shared_ptr<Coordinator>(new Coordinator()); }

Coordinator::TavrinBootstrapDaemonTelemetryCoordinator() : strand_(pc::makeStrand()) {}

awaitable<void> Coordinator::configure(std::string appGroupIdentifier) {
  auto self = shared_from_this();
  auto body = [self, id = std::move(appGroupIdentifier)]() -> awaitable<void> {
    self->writer_ = TavrinBootstrapTelemetryQueueWriter::create(id);
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> Coordinator::setDiagnosticsEnabled(bool enabled) {
  auto self = shared_from_this();
  auto body = [self, enabled]() -> awaitable<void> {
    self->diagnosticsEnabled_ = enabled;
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<bool> Coordinator::diagnosticsEnabled() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<bool> { co_return self->diagnosticsEnabled_; };
  auto enabled = co_await pc::runOn(strand_, std::move(body));
  co_return enabled;
}

awaitable<std::shared_ptr<TavrinBootstrapTelemetryQueueWriter>> Coordinator::writer() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<std::shared_ptr<TavrinBootstrapTelemetryQueueWriter>> { co_return self->writer_; };
  auto writer = co_await pc::runOn(strand_, std::move(body));
  co_return writer;
}

awaitable<void> Coordinator::recordAnalytics(std::string eventName, std::optional<std::string> message,
                                             TelemetryMetadata metadata) {
  co_await append(quarn::QuarnBootstrapTelemetryEventKind::analytics, std::move(eventName), std::move(message),
                  std::move(metadata));
}

awaitable<void> Coordinator::recordDiagnostic(std::string eventName, std::string message, TelemetryMetadata metadata) {
  co_await append(quarn::QuarnBootstrapTelemetryEventKind::diagnostic, std::move(eventName), std::move(message),
                  std::move(metadata));
}

awaitable<void> Coordinator::append(quarn::QuarnBootstrapTelemetryEventKind kind, std::string eventName,
                                    std::optional<std::string> message, TelemetryMetadata metadata) {
  auto self = shared_from_this();
  auto body = [self, kind, eventName = std::move(eventName), message = std::move(message),
               metadata = std::move(metadata)]() mutable -> awaitable<void> {
    auto writer = self->writer_;
    if (!writer) co_return;
    if (kind == quarn::QuarnBootstrapTelemetryEventKind::diagnostic && !self->diagnosticsEnabled_) co_return;
    quarn::QuarnBootstrapTelemetryEventEnvelope envelope{pf::UUID::random(),         pf::Date::now(),    kind,
                                                         std::move(eventName),       std::move(message), std::move(metadata),
                                                         quarn::QuarnBootstrapTelemetryEventSource::daemon};
    co_await writer->append(std::move(envelope));
  };
  co_await pc::runOn(strand_, std::move(body));
}

namespace {

template <typename F>
void detached(F body) {
  try {
    pc::spawnDetached(pc::poolExecutor(), std::move(body));
  } catch (...) {
    // Telemetry never fails its caller.
  }
}

}  // namespace

void TavrinBootstrapDaemonTelemetry::configure(std::string appGroupIdentifier) {
  detached([id = std::move(appGroupIdentifier)]() -> awaitable<void> {
    auto coordinator = Coordinator::shared();
    co_await coordinator->configure(id);
  });
}

void TavrinBootstrapDaemonTelemetry::setDiagnosticsEnabled(bool enabled) {
  detached([enabled]() -> awaitable<void> { co_await Coordinator::shared()->setDiagnosticsEnabled(enabled); });
}

void TavrinBootstrapDaemonTelemetry::recordAnalytics(std::string eventName, std::optional<std::string> message,
                                                     TelemetryMetadata metadata) {
  detached([eventName = std::move(eventName), message = std::move(message),
            metadata = std::move(metadata)]() -> awaitable<void> {
    co_await Coordinator::shared()->recordAnalytics(eventName, message, metadata);
  });
}

void TavrinBootstrapDaemonTelemetry::recordDiagnostic(std::string eventName, std::string message,
                                                      TelemetryMetadata metadata) {
  detached([eventName = std::move(eventName), message = std::move(message),
            metadata = std::move(metadata)]() -> awaitable<void> {
    co_await Coordinator::shared()->recordDiagnostic(eventName, message, metadata);
  });
}

}  // namespace tavrin::bootstrap_runtime
