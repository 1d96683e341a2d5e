// The asynchronous sequence of incoming payloads that a stream or a lane
// hands its reader. It is built from two closures: one that produces the
// next payload (or none for the end) and one that runs once when the reader
// gives up early, because its task was cancelled or because it dropped the
// sequence before the end.
//
//   QuarnIncomingByteSequence bytes = stream->incomingBytes();
//   while (auto payload = co_await bytes.next()) consume(*payload);
//
// One reader at a time; the handle is move-only. After the end every call
// of next() answers none at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnIncomingByteSequence {
 public:
  using Next = std::function<boost::asio::awaitable<std::optional<platform::foundation::Bytes>>()>;
  using OnCancel = std::function<void()>;

  /// A sequence that has already ended.
  QuarnIncomingByteSequence() = default;
  QuarnIncomingByteSequence(Next next, OnCancel onCancel);
  /// Runs the cancellation closure when the reader drops the sequence before its end.
  ~QuarnIncomingByteSequence();

  QuarnIncomingByteSequence(QuarnIncomingByteSequence&&) noexcept = default;
  QuarnIncomingByteSequence& operator=(QuarnIncomingByteSequence&& other) noexcept;
  QuarnIncomingByteSequence(const QuarnIncomingByteSequence&) = delete;
  QuarnIncomingByteSequence& operator=(const QuarnIncomingByteSequence&) = delete;

  /// The next payload, or none once the sequence has ended. When the reading
  /// task is cancelled the sequence ends and the cancellation closure runs.
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> next();
  /// Whether next() has answered none.
  [[nodiscard]] bool hasEnded() const noexcept { return !state_ || state_->ended; }

 private:
  struct State {
    Next next;
    OnCancel onCancel;
    bool ended = false;
  };
  void cancelIfRunning();

  std::unique_ptr<State> state_;
};

}  // namespace quarn
