// Files between the product's devices over the Quarn transfer engine, in
// product types: offer a file, take the peer's offers, follow each
// transfer's progress. The engine does the work (control messages,
// windows, chunks, resume, SHA-256 checks, limits); this layer converts the
// records, opens the file source and sink, and turns the library's event
// sequences into product ones.
//
//   TavrinTransferEngine engine(session);
//   auto outgoing = co_await engine.offerFileTransfer("/tmp/clip.mov");
//   auto incoming = engine.incomingTransfers();
//   while (auto offer = co_await incoming.next()) co_await (*offer)->acceptFileTransfer(inbox / "clip.mov");
//
// The peer's offers wait in a buffer of 32. An offer that finds it full is
// declined, and the next offer is delivered as usual once there is room.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnSessionProtocol.hpp"
#include "Quarn/transfer/QuarnIncomingTransfer.hpp"
#include "Quarn/transfer/QuarnOutgoingTransfer.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "Quarn/transfer/QuarnTransferProgress.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::connectivity {

struct TavrinTransferOffer {
  platform::foundation::UUID id;
  std::string logicalName;
  std::uint64_t byteLength = 0;
  std::optional<std::string> contentType;
  /// Always lower case.
  std::optional<std::string> sha256Hex;
  std::map<std::string, std::string> metadata;

  /// A present digest lower-cased; a fresh identifier unless one is given.
  [[nodiscard]] static TavrinTransferOffer make(std::string logicalName, std::uint64_t byteLength,
                                                std::optional<std::string> contentType = std::nullopt,
                                                std::optional<std::string> sha256Hex = std::nullopt,
                                                std::map<std::string, std::string> metadata = {},
                                                platform::foundation::UUID id = platform::foundation::UUID::random());
  [[nodiscard]] static TavrinTransferOffer fromQuarnOffer(const quarn::QuarnTransferOffer& offer);
  [[nodiscard]] quarn::QuarnTransferOffer quarnOffer() const;
  friend bool operator==(const TavrinTransferOffer&, const TavrinTransferOffer&) = default;
};

enum class TavrinTransferState { offered, waitingForAcceptance, transferring, completed, cancelled, failed, declined };
PLATFORM_RAW_VALUES(TavrinTransferState, {TavrinTransferState::offered, "offered"},
                    {TavrinTransferState::waitingForAcceptance, "waitingForAcceptance"},
                    {TavrinTransferState::transferring, "transferring"}, {TavrinTransferState::completed, "completed"},
                    {TavrinTransferState::cancelled, "cancelled"}, {TavrinTransferState::failed, "failed"},
                    {TavrinTransferState::declined, "declined"})
/// The state of the same name.
[[nodiscard]] TavrinTransferState transferState(quarn::QuarnTransferState state);
/// completed, cancelled, failed and declined.
[[nodiscard]] bool isTerminal(TavrinTransferState state);

struct TavrinTransferProgress {
  platform::foundation::UUID transferID;
  std::string logicalName;
  std::uint64_t bytesTransferred = 0;
  std::uint64_t totalBytes = 0;
  TavrinTransferState state = TavrinTransferState::offered;

  using Stream = platform::concurrency::AsyncStream<TavrinTransferProgress>;

  [[nodiscard]] static TavrinTransferProgress fromQuarnProgress(const quarn::QuarnTransferProgress& progress);
  /// The library's events converted, keeping only the newest unread one; ends with the library's sequence.
  [[nodiscard]] static Stream progressEvents(platform::concurrency::AsyncStream<quarn::QuarnTransferProgress> events);
  /// The first terminal event, else the last one seen when the sequence ends first, else none.
  [[nodiscard]] static boost::asio::awaitable<std::optional<TavrinTransferProgress>> terminalProgress(Stream events);
  [[nodiscard]] static boost::asio::awaitable<std::optional<TavrinTransferProgress>> terminalProgress(
      platform::concurrency::AsyncStream<quarn::QuarnTransferProgress> events);
  friend bool operator==(const TavrinTransferProgress&, const TavrinTransferProgress&) = default;
};

/// A file this device offered.
class TavrinOutgoingTransfer {
 public:
  explicit TavrinOutgoingTransfer(std::shared_ptr<quarn::QuarnOutgoingTransfer> transfer);
  [[nodiscard]] const TavrinTransferOffer& offer() const noexcept { return offer_; }
  [[nodiscard]] const TavrinTransferProgress::Stream& progressEvents() const noexcept { return progressEvents_; }
  /// A further progress sequence of the same transfer.
  [[nodiscard]] TavrinTransferProgress::Stream makeProgressObserver();
  boost::asio::awaitable<void> cancel();

 private:
  std::shared_ptr<quarn::QuarnOutgoingTransfer> transfer_;
  TavrinTransferOffer offer_;
  TavrinTransferProgress::Stream progressEvents_;
};

/// A transfer the peer offered.
class TavrinIncomingTransfer {
 public:
  explicit TavrinIncomingTransfer(std::shared_ptr<quarn::QuarnIncomingTransfer> transfer);
  [[nodiscard]] const TavrinTransferOffer& offer() const noexcept { return offer_; }
  [[nodiscard]] const TavrinTransferProgress::Stream& progressEvents() const noexcept { return progressEvents_; }
  /// Opens (or creates) the file for writing and accepts from offset 0; throws the sink's or the engine's error.
  boost::asio::awaitable<void> acceptFileTransfer(std::filesystem::path destination);
  boost::asio::awaitable<void> decline();

 private:
  std::shared_ptr<quarn::QuarnIncomingTransfer> transfer_;
  TavrinTransferOffer offer_;
  TavrinTransferProgress::Stream progressEvents_;
};

class TavrinTransferEngine {
 public:
  using IncomingTransfers = platform::concurrency::AsyncStream<std::shared_ptr<TavrinIncomingTransfer>>;
  /// How many of the peer's offers wait undelivered.
  static constexpr std::size_t incomingTransferBufferSize = 32;

  /// A new engine on the session with the library's default configuration.
  explicit TavrinTransferEngine(std::shared_ptr<quarn::QuarnSessionProtocol> session);
  explicit TavrinTransferEngine(std::shared_ptr<quarn::QuarnTransferEngine> quarnEngine);

  /// The peer's offers in the order the library delivers them.
  [[nodiscard]] const IncomingTransfers& incomingTransfers() const noexcept { return incomingTransfers_; }
  /// Offers the file under the given name, else its last path component;
  /// throws the file's or the engine's error unchanged.
  boost::asio::awaitable<std::shared_ptr<TavrinOutgoingTransfer>> offerFileTransfer(
      std::filesystem::path url, std::optional<std::string> logicalName = std::nullopt,
      std::optional<std::string> contentType = std::nullopt, std::map<std::string, std::string> metadata = {});

 private:
  std::shared_ptr<quarn::QuarnTransferEngine> quarnEngine_;
  IncomingTransfers incomingTransfers_;
};

}  // namespace tavrin::connectivity
