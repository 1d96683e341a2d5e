// Hands accepted commands to the host application through the command queue
// file "tavrin-bootstrap-control-commands.jsonl" in the app-group container:
// one envelope a line, oldest first, at most 50 lines and 262,144 bytes, the
// oldest lines dropped first. Lines already in the file are written back
// byte for byte. Each append is a read, trim and atomic replace of the whole
// file under the advisory lock "<file>.lock", which the host application
// takes too when it changes the file.
//
//   auto writer = TavrinBootstrapControlCommandQueueWriter::create(appGroup);
//   co_await writer->append(envelope);   // throws when nothing was queued
//
// An actor: appends run one at a time on its strand, so two appends never
// lose each other's line. append() returns only once the line is in the file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bootstrap-runtime/TavrinBootstrapControlCommandEnvelope.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Error.hpp"

namespace tavrin::bootstrap_runtime {

/// Why a command could not be queued, apart from a failed write (which
/// throws the file system's error unchanged).
class TavrinBootstrapControlCommandQueueError : public platform::foundation::Error {
 public:
  enum class Case { containerUnavailable = 1, queueUnreadable = 2 };

  /// "Bootstrap command queue has no app-group container."
  [[nodiscard]] static TavrinBootstrapControlCommandQueueError containerUnavailable();
  /// "Bootstrap command queue could not be read: " + the reason. The file is left as it was.
  [[nodiscard]] static TavrinBootstrapControlCommandQueueError queueUnreadable(const std::string& reason);

  [[nodiscard]] Case errorCase() const noexcept { return case_; }

 private:
  TavrinBootstrapControlCommandQueueError(Case errorCase, std::string description);
  Case case_;
};

class TavrinBootstrapControlCommandQueueWriter
    : public std::enable_shared_from_this<TavrinBootstrapControlCommandQueueWriter> {
 public:
  /// Touches no file.
  [[nodiscard]] static std::shared_ptr<TavrinBootstrapControlCommandQueueWriter> create(std::string appGroupIdentifier);

  [[nodiscard]] const std::string& appGroupIdentifier() const { return appGroupIdentifier_; }

  /// Adds the envelope as the newest line. Throws
  /// TavrinBootstrapControlCommandQueueError when the group has no container
  /// or the existing file cannot be read, the encoder's error, or the file
  /// system's error when the lock or the write fails; the file is unchanged then.
  boost::asio::awaitable<void> append(TavrinBootstrapControlCommandEnvelope envelope);

  /// The queue file of the group, or no value without a container.
  [[nodiscard]] static std::optional<std::filesystem::path> queueFileURL(const std::string& appGroupIdentifier);
  /// One envelope as the writer encodes it, without its line feed.
  [[nodiscard]] static platform::foundation::Bytes encode(const TavrinBootstrapControlCommandEnvelope& envelope);

 private:
  explicit TavrinBootstrapControlCommandQueueWriter(std::string appGroupIdentifier);
  void appendNow(const TavrinBootstrapControlCommandEnvelope& envelope);

  std::string appGroupIdentifier_;
  platform::concurrency::Strand strand_;
};

}  // namespace tavrin::bootstrap_runtime
