#include "Quarn/transfer/QuarnOutgoingTransfer.hpp"

#include <utility>

namespace quarn {

std::shared_ptr<QuarnOutgoingTransfer> QuarnOutgoingTransfer::make(QuarnTransferOffer offer,
                                                                   CancelHandler cancelHandler) {
  return std::make_shared<QuarnOutgoingTransfer>(std::move(offer), std::move(cancelHandler));
}

QuarnOutgoingTransfer::QuarnOutgoingTransfer(QuarnTransferOffer offer, CancelHandler cancelHandler)
    : offer_(std::move(offer)), cancelHandler_(std::move(cancelHandler)) {}

boost::asio::awaitable<void> QuarnOutgoingTransfer::cancel() const {
  if (cancelHandler_) co_await cancelHandler_();
}

}  // namespace quarn
