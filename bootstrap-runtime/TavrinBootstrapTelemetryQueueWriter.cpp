#include "bootstrap-runtime/TavrinBootstrapTelemetryQueueWriter.hpp"

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/TavrinLogger.hpp"
#include "bootstrap-runtime/detail/JsonLinesQueueFile.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;
using quarn::QuarnBootstrapTelemetryQueueConstants;

std::shared_ptr<TavrinBootstrapTelemetryQueueWriter> TavrinBootstrapTelemetryQueueWriter::create(
    std::string appGroupIdentifier) {
  return std::shared_ptr<TavrinBootstrapTelemetryQueueWriter>(
      new TavrinBootstrapTelemetryQueueWriter(std::move(appGroupIdentifier)));
}

TavrinBootstrapTelemetryQueueWriter::TavrinBootstrapTelemetryQueueWriter(std::string appGroupIdentifier)
    : appGroupIdentifier_(std::move(appGroupIdentifier)), strand_(platform::concurrency::makeStrand()) {}

std::optional<std::filesystem::path> TavrinBootstrapTelemetryQueueWriter::queueFileURL(
    const std::string& appGroupIdentifier) {
  auto container = TavrinAppGroup::containerURL(appGroupIdentifier);
  if (!container) return std::nullopt;
  return *container / std::string(QuarnBootstrapTelemetryQueueConstants::fileName);
}

pf::Bytes TavrinBootstrapTelemetryQueueWriter::encode(const quarn::QuarnBootstrapTelemetryEventEnvelope& envelope) {
  return pf::encodeJsonBytes(envelope.toJson(quarn::QuarnTelemetryDateCoding::millisecondsSince1970),
                             {.sortedKeys = false, .escapeSlashes = true});
}

boost::asio::awaitable<void> TavrinBootstrapTelemetryQueueWriter::append(
    quarn::QuarnBootstrapTelemetryEventEnvelope envelope) {
  auto self = shared_from_this();
  // A detached task, so that a caller's cancellation never cuts an append short.
  auto task = platform::concurrency::spawnTask(strand_, [self, envelope = std::move(envelope)]() -> boost::asio::awaitable<void> {
    self->appendNow(envelope);
    co_return;
  });
  co_await task.value();
}

void TavrinBootstrapTelemetryQueueWriter::appendNow(const quarn::QuarnBootstrapTelemetryEventEnvelope& envelope) {
  auto file = queueFileURL(appGroupIdentifier_);
  if (!file) return;
  pf::Bytes line;
  try {
    line = encode(envelope);
  } catch (const std::exception& error) {
    TavrinLogger::systemLogOnly(TavrinLogCategory::host, true,
                                "Failed to encode daemon telemetry queue event: " + pf::describe(error));
    return;
  }
  try {
    detail::appendQueueLine(*file, line,
                            {QuarnBootstrapTelemetryQueueConstants::maxEntries,
                             QuarnBootstrapTelemetryQueueConstants::maxFileBytes});
  } catch (const detail::QueueFileUnreadable& error) {
    TavrinLogger::systemLogOnly(TavrinLogCategory::host, true,
                                "Failed to read daemon telemetry queue: " + error.description());
  } catch (const std::exception& error) {
    TavrinLogger::systemLogOnly(TavrinLogCategory::host, true,
                                "Failed to write daemon telemetry queue: " + pf::describe(error));
  }
}

}  // namespace tavrin::bootstrap_runtime
