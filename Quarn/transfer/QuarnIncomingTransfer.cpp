#include "Quarn/transfer/QuarnIncomingTransfer.hpp"

#include <utility>

namespace quarn {

std::shared_ptr<QuarnIncomingTransfer> QuarnIncomingTransfer::make(QuarnTransferOffer offer,
                                                                   AcceptHandler acceptHandler,
                                                                   DeclineHandler declineHandler) {
  return std::make_shared<QuarnIncomingTransfer>(std::move(offer), std::move(acceptHandler), std::move(declineHandler));
}

QuarnIncomingTransfer::QuarnIncomingTransfer(QuarnTransferOffer offer, AcceptHandler acceptHandler,
                                             DeclineHandler declineHandler)
    : offer_(std::move(offer)), acceptHandler_(std::move(acceptHandler)), declineHandler_(std::move(declineHandler)) {}

boost::asio::awaitable<void> QuarnIncomingTransfer::accept(std::shared_ptr<QuarnTransferSink> sink,
                                                           std::uint64_t resumeOffset) const {
  if (acceptHandler_) co_await acceptHandler_(std::move(sink), resumeOffset);
}

boost::asio::awaitable<void> QuarnIncomingTransfer::decline() const {
  if (declineHandler_) co_await declineHandler_();
}

}  // namespace quarn
