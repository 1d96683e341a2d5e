// The handle of a transfer this side offered: the offer, its progress and
// cancel(). The engine makes it and publishes every change through it; each
// consumer sees a value at most once and nothing after the first terminal
// state. Shared between the engine and the application's tasks.
//
//   auto transfer = co_await engine->offerTransfer(offer, source);
//   auto progress = transfer->progressEvents();
//   while (auto p = co_await progress.next()) show(*p);
//   co_await transfer->cancel();     // does nothing once the engine is gone
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "Quarn/transfer/detail/QuarnTransferProgressPublisher.hpp"

namespace quarn {

class QuarnOutgoingTransfer {
 public:
  using ProgressStream = detail::QuarnTransferProgressPublisher::Stream;
  /// Runs the engine's cancel; the engine's handler holds the engine weakly and never fails.
  using CancelHandler = std::function<boost::asio::awaitable<void>()>;

  /// Made by the engine.
  [[nodiscard]] static std::shared_ptr<QuarnOutgoingTransfer> make(QuarnTransferOffer offer,
                                                                   CancelHandler cancelHandler);

  [[nodiscard]] const QuarnTransferOffer& offer() const noexcept { return offer_; }
  /// The handle's one progress stream, for one consumer; keeps the newest unread value.
  [[nodiscard]] ProgressStream progressEvents() const { return publisher_.progressEvents(); }
  /// A stream of every progress published from now on (after the end: the terminal one).
  [[nodiscard]] ProgressStream makeProgressObserver() { return publisher_.makeProgressObserver(); }
  boost::asio::awaitable<void> cancel() const;

  /// Used by the engine, from any thread.
  void publish(const QuarnTransferProgress& progress) { publisher_.publish(progress); }

  QuarnOutgoingTransfer(QuarnTransferOffer offer, CancelHandler cancelHandler);

 private:
  const QuarnTransferOffer offer_;
  const CancelHandler cancelHandler_;
  detail::QuarnTransferProgressPublisher publisher_;
};

}  // namespace quarn
