#include "tavrin-connectivity/TavrinTransferEngine.hpp"

#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-connectivity/TavrinForwardedStream.hpp"

namespace tavrin::connectivity {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

namespace {

std::optional<std::string> lowercasedDigest(const std::optional<std::string>& digest) {
  if (!digest) return std::nullopt;
  return pf::lowercased(*digest);
}

}  // namespace

TavrinTransferOffer TavrinTransferOffer::make(std::string logicalName, std::uint64_t byteLength,
                                              std::optional<std::string> contentType,
                                              std::optional<std::string> sha256Hex,
                                              std::map<std::string, std::string> metadata, pf::UUID id) {
  return {
      id, std::move(logicalName), byteLength, std::move(contentType), lowercasedDigest(sha256Hex), std::move(metadata)};
}

TavrinTransferOffer TavrinTransferOffer::fromQuarnOffer(const quarn::QuarnTransferOffer& offer) {
  return make(offer.logicalName, offer.byteLength, offer.contentType, offer.sha256Hex, offer.metadata, offer.id);
}

quarn::QuarnTransferOffer TavrinTransferOffer::quarnOffer() const {
  return quarn::QuarnTransferOffer::make(id, logicalName, byteLength, contentType, lowercasedDigest(sha256Hex),
                                         metadata);
}

TavrinTransferState transferState(quarn::QuarnTransferState state) {
  return *pf::fromRawValue<TavrinTransferState>(pf::rawValue(state));
}

bool isTerminal(TavrinTransferState state) {
  return state == TavrinTransferState::completed || state == TavrinTransferState::cancelled ||
         state == TavrinTransferState::failed || state == TavrinTransferState::declined;
}

TavrinTransferProgress TavrinTransferProgress::fromQuarnProgress(const quarn::QuarnTransferProgress& p) {
  return {p.transferID, p.logicalName, p.bytesTransferred, p.totalBytes, transferState(p.state)};
}

TavrinTransferProgress::Stream TavrinTransferProgress::progressEvents(
    pc::AsyncStream<quarn::QuarnTransferProgress> events) {
  TavrinForwardingStep<TavrinTransferProgress, quarn::QuarnTransferProgress> step =
      [](quarn::QuarnTransferProgress progress, const Stream::Continuation& to) -> awaitable<bool> {
    to.yield(fromQuarnProgress(progress));
    co_return true;
  };
  return forwardedStream<TavrinTransferProgress>(std::move(events), pc::BufferingPolicy::bufferingNewest(1),
                                                 std::move(step));
}

awaitable<std::optional<TavrinTransferProgress>> TavrinTransferProgress::terminalProgress(Stream events) {
  std::optional<TavrinTransferProgress> last;
  while (auto event = co_await events.next()) {
    if (isTerminal(event->state)) co_return *event;
    last = std::move(*event);
  }
  co_return last;
}

awaitable<std::optional<TavrinTransferProgress>> TavrinTransferProgress::terminalProgress(
    pc::AsyncStream<quarn::QuarnTransferProgress> events) {
  co_return co_await terminalProgress(progressEvents(std::move(events)));
}

TavrinOutgoingTransfer::TavrinOutgoingTransfer(std::shared_ptr<quarn::QuarnOutgoingTransfer> transfer)
    : transfer_(std::move(transfer)),
      offer_(TavrinTransferOffer::fromQuarnOffer(transfer_->offer())),
      progressEvents_(TavrinTransferProgress::progressEvents(transfer_->progressEvents())) {}

TavrinTransferProgress::Stream TavrinOutgoingTransfer::makeProgressObserver() {
  return TavrinTransferProgress::progressEvents(transfer_->makeProgressObserver());
}

awaitable<void> TavrinOutgoingTransfer::cancel() { co_await transfer_->cancel(); }

TavrinIncomingTransfer::TavrinIncomingTransfer(std::shared_ptr<quarn::QuarnIncomingTransfer> transfer)
    : transfer_(std::move(transfer)),
      offer_(TavrinTransferOffer::fromQuarnOffer(transfer_->offer())),
      progressEvents_(TavrinTransferProgress::progressEvents(transfer_->progressEvents())) {}

awaitable<void> TavrinIncomingTransfer::acceptFileTransfer(std::filesystem::path destination) {
  auto sink = co_await quarn::QuarnFileTransferSink::open(std::move(destination));
  co_await transfer_->accept(std::move(sink), 0);
}

awaitable<void> TavrinIncomingTransfer::decline() { co_await transfer_->decline(); }

TavrinTransferEngine::TavrinTransferEngine(std::shared_ptr<quarn::QuarnSessionProtocol> session)
    : TavrinTransferEngine(quarn::QuarnTransferEngine::make(
          std::move(session), quarn::QuarnTransferConfiguration::defaultConfiguration())) {}

TavrinTransferEngine::TavrinTransferEngine(std::shared_ptr<quarn::QuarnTransferEngine> quarnEngine)
    : quarnEngine_(std::move(quarnEngine)) {
  using Incoming = std::shared_ptr<quarn::QuarnIncomingTransfer>;
  TavrinForwardingStep<std::shared_ptr<TavrinIncomingTransfer>, Incoming> step =
      [](Incoming transfer, const IncomingTransfers::Continuation& to) -> awaitable<bool> {
    const auto result = to.yield(std::make_shared<TavrinIncomingTransfer>(transfer));
    if (result == pc::YieldResult::enqueued) co_return true;
    // No room for this offer (or no consumer any more): the peer hears so at
    // once rather than waiting out its timeout. A full buffer refuses only
    // this offer; the ones after it are delivered once there is room.
    try {
      co_await transfer->decline();
    } catch (...) {
    }
    co_return result == pc::YieldResult::dropped;
  };
  incomingTransfers_ = forwardedStream<std::shared_ptr<TavrinIncomingTransfer>>(
      quarnEngine_->incomingTransfers(), pc::BufferingPolicy::bufferingOldest(incomingTransferBufferSize),
      std::move(step));
}

awaitable<std::shared_ptr<TavrinOutgoingTransfer>> TavrinTransferEngine::offerFileTransfer(
    std::filesystem::path url, std::optional<std::string> logicalName, std::optional<std::string> contentType,
    std::map<std::string, std::string> metadata) {
  auto source = co_await quarn::QuarnFileTransferSource::open(url);
  const auto offer =
      TavrinTransferOffer::make(logicalName ? std::move(*logicalName) : url.filename().string(), source->byteLength(),
                                std::move(contentType), std::nullopt, std::move(metadata));
  auto transfer = co_await quarnEngine_->offerTransfer(offer.quarnOffer(), std::move(source));
  co_return std::make_shared<TavrinOutgoingTransfer>(std::move(transfer));
}

}  // namespace tavrin::connectivity
