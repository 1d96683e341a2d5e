#include "bootstrap-runtime/TavrinBootstrapControlCommandQueueWriter.hpp"

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/detail/JsonLinesQueueFile.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;
using Constants = TavrinBootstrapControlCommandQueueConstants;
using QueueError = TavrinBootstrapControlCommandQueueError;

QueueError::TavrinBootstrapControlCommandQueueError(Case errorCase, std::string description)
    : Error(std::move(description), "TavrinHostBootstrapRuntime.TavrinBootstrapControlCommandQueueError",
            static_cast<std::int64_t>(errorCase), "TavrinHostBootstrapRuntime.TavrinBootstrapControlCommandQueueError"),
      case_(errorCase) {}

QueueError QueueError::containerUnavailable() {
  return QueueError(Case::containerUnavailable, "Bootstrap command queue has no app-group container.");
}

QueueError QueueError::queueUnreadable(const std::string& reason) {
  return QueueError(Case::queueUnreadable, "Bootstrap command queue could not be read: " + reason);
}

std::shared_ptr<TavrinBootstrapControlCommandQueueWriter> TavrinBootstrapControlCommandQueueWriter::create(
    std::string appGroupIdentifier) {
  return std::shared_ptr<TavrinBootstrapControlCommandQueueWriter>(
      new TavrinBootstrapControlCommandQueueWriter(std::move(appGroupIdentifier)));
}

TavrinBootstrapControlCommandQueueWriter::TavrinBootstrapControlCommandQueueWriter(std::string appGroupIdentifier)
    : appGroupIdentifier_(std::move(appGroupIdentifier)), strand_(platform::concurrency::makeStrand()) {}

std::optional<std::filesystem::path> TavrinBootstrapControlCommandQueueWriter::queueFileURL(
    const std::string& appGroupIdentifier) {
  auto container = TavrinAppGroup::containerURL(appGroupIdentifier);
  if (!container) return std::nullopt;
  return *container / std::string(Constants::fileName);
}

pf::Bytes TavrinBootstrapControlCommandQueueWriter::encode(const TavrinBootstrapControlCommandEnvelope& envelope) {
  return pf::encodeJsonBytes(envelope.toJson(), {.sortedKeys = false, .escapeSlashes = true});
}

boost::asio::awaitable<void> TavrinBootstrapControlCommandQueueWriter::append(
    TavrinBootstrapControlCommandEnvelope envelope) {
  auto self = shared_from_this();
  // A detached task: once begun, an append runs to its end even when its caller is cancelled.
  auto task = platform::concurrency::spawnTask(
      strand_, [self, envelope = std::move(envelope)]() -> boost::asio::awaitable<void> {
        self->appendNow(envelope);
        co_return;
      });
  co_await task.value();
}

void TavrinBootstrapControlCommandQueueWriter::appendNow(const TavrinBootstrapControlCommandEnvelope& envelope) {
  // Without a container nothing could be queued; saying so is the only honest answer.
  auto file = queueFileURL(appGroupIdentifier_);
  if (!file) throw QueueError::containerUnavailable();
  auto line = encode(envelope);
  try {
    detail::appendQueueLine(*file, line, {Constants::maxEntries, Constants::maxFileBytes});
  } catch (const detail::QueueFileUnreadable& error) {
    throw QueueError::queueUnreadable(error.description());
  }
}

}  // namespace tavrin::bootstrap_runtime
