#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"

#include "platform/concurrency/Cancellation.hpp"

namespace quarn {

QuarnIncomingByteSequence::QuarnIncomingByteSequence(Next next, OnCancel onCancel)
    : state_(std::make_unique<State>(State{std::move(next), std::move(onCancel), false})) {
  if (!state_->next) state_->ended = true;
}

QuarnIncomingByteSequence::~QuarnIncomingByteSequence() { cancelIfRunning(); }

QuarnIncomingByteSequence& QuarnIncomingByteSequence::operator=(QuarnIncomingByteSequence&& other) noexcept {
  if (this != &other) {
    cancelIfRunning();
    state_ = std::move(other.state_);
  }
  return *this;
}

void QuarnIncomingByteSequence::cancelIfRunning() {
  if (!state_ || state_->ended) return;
  state_->ended = true;
  if (auto onCancel = std::move(state_->onCancel)) onCancel();
}

boost::asio::awaitable<std::optional<platform::foundation::Bytes>> QuarnIncomingByteSequence::next() {
  if (!state_ || state_->ended) co_return std::nullopt;
  auto payload = co_await state_->next();
  if (payload) co_return payload;
  const bool cancelled = co_await platform::concurrency::isCancelled();
  if (cancelled) {
    cancelIfRunning();
  } else {
    state_->ended = true;
    state_->onCancel = nullptr;
  }
  co_return std::nullopt;
}

}  // namespace quarn
