// Appends the daemon's telemetry events to "daemon-telemetry-queue.jsonl" in
// the app-group container: one compact JSON record a line (dates as
// milliseconds since 1970), oldest first, at most 1,024 lines and 1,048,576
// bytes, the oldest lines dropped first. Each append is a read, trim and
// atomic replace of the whole file under the advisory lock "<file>.lock"
// that the host application can share.
//
//   auto writer = TavrinBootstrapTelemetryQueueWriter::create("group.com.tavrin.shared");
//   co_await writer->append(envelope);
//
// An actor: appends run one at a time on its strand. It reports its own
// failures to the system log only, never to the caller and never as
// telemetry: an event that cannot be encoded, a queue that cannot be read
// (the file is then left as it is) or written is dropped.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnBootstrapTelemetryEvent.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"

namespace tavrin::bootstrap_runtime {

class TavrinBootstrapTelemetryQueueWriter : public std::enable_shared_from_this<TavrinBootstrapTelemetryQueueWriter> {
 public:
  [[nodiscard]] static std::shared_ptr<TavrinBootstrapTelemetryQueueWriter> create(std::string appGroupIdentifier);

  [[nodiscard]] const std::string& appGroupIdentifier() const { return appGroupIdentifier_; }

  /// Adds the event as the newest line; never throws (a cancelled caller's
  /// append still completes on the writer's strand).
  boost::asio::awaitable<void> append(quarn::QuarnBootstrapTelemetryEventEnvelope envelope);

  /// The queue file of the group, or no value without a container.
  [[nodiscard]] static std::optional<std::filesystem::path> queueFileURL(const std::string& appGroupIdentifier);
  /// One record as the writer encodes it, without its line feed. Throws when it cannot be encoded.
  [[nodiscard]] static platform::foundation::Bytes encode(const quarn::QuarnBootstrapTelemetryEventEnvelope& envelope);

 private:
  explicit TavrinBootstrapTelemetryQueueWriter(std::string appGroupIdentifier);
  void appendNow(const quarn::QuarnBootstrapTelemetryEventEnvelope& envelope);

  std::string appGroupIdentifier_;
  platform::concurrency::Strand strand_;
};

}  // namespace tavrin::bootstrap_runtime
