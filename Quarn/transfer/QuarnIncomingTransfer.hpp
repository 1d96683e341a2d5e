// The handle of a transfer the peer offered: the offer, its progress, and
// the application's accept or decline. Progress behaves as on the outgoing
// handle (QuarnOutgoingTransfer.hpp).
//
//   while (auto incoming = co_await engine->incomingTransfers().next()) {
//     auto sink = co_await QuarnFileTransferSink::openInDirectory(inbox, (*incoming)->offer().logicalName);
//     co_await (*incoming)->accept(sink, 0);     // throws the engine's error
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "Quarn/transfer/QuarnTransferSink.hpp"
#include "Quarn/transfer/detail/QuarnTransferProgressPublisher.hpp"

namespace quarn {

class QuarnIncomingTransfer {
 public:
  using ProgressStream = detail::QuarnTransferProgressPublisher::Stream;
  /// The engine's accept and decline; they hold the engine weakly and do nothing once it is gone.
  using AcceptHandler = std::function<boost::asio::awaitable<void>(std::shared_ptr<QuarnTransferSink>, std::uint64_t)>;
  using DeclineHandler = std::function<boost::asio::awaitable<void>()>;

  /// Made by the engine.
  [[nodiscard]] static std::shared_ptr<QuarnIncomingTransfer> make(QuarnTransferOffer offer,
                                                                   AcceptHandler acceptHandler,
                                                                   DeclineHandler declineHandler);

  [[nodiscard]] const QuarnTransferOffer& offer() const noexcept { return offer_; }
  [[nodiscard]] ProgressStream progressEvents() const { return publisher_.progressEvents(); }
  [[nodiscard]] ProgressStream makeProgressObserver() { return publisher_.makeProgressObserver(); }
  /// Takes the transfer into `sink` from `resumeOffset`; passes the engine's error on.
  boost::asio::awaitable<void> accept(std::shared_ptr<QuarnTransferSink> sink, std::uint64_t resumeOffset) const;
  /// Refuses the transfer; passes the engine's error on.
  boost::asio::awaitable<void> decline() const;

  /// Used by the engine, from any thread.
  void publish(const QuarnTransferProgress& progress) { publisher_.publish(progress); }

  QuarnIncomingTransfer(QuarnTransferOffer offer, AcceptHandler acceptHandler, DeclineHandler declineHandler);

 private:
  const QuarnTransferOffer offer_;
  const AcceptHandler acceptHandler_;
  const DeclineHandler declineHandler_;
  detail::QuarnTransferProgressPublisher publisher_;
};

}  // namespace quarn
