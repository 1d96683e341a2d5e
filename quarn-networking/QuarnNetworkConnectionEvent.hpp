// One event of a connection's event stream: the network path became known or
// changed, the connection failed, or it was cancelled. The last two are final:
// no event follows them and the stream ends.
#pragma once

#include <optional>
#include <string>

#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"

namespace quarn::networking {

class QuarnNetworkConnectionEvent {
 public:
  enum class Case { path = 0, failed = 1, cancelled = 2 };

  [[nodiscard]] static QuarnNetworkConnectionEvent makePath(QuarnNetworkPath path) {
    QuarnNetworkConnectionEvent event(Case::path);
    event.path_ = std::move(path);
    return event;
  }
  [[nodiscard]] static QuarnNetworkConnectionEvent makeFailed(const QuarnNetworkError& error) {
    QuarnNetworkConnectionEvent event(Case::failed);
    event.errorCode_ = error.networkCode();
    event.errorDetail_ = error.detail();
    return event;
  }
  [[nodiscard]] static QuarnNetworkConnectionEvent makeCancelled() { return QuarnNetworkConnectionEvent(Case::cancelled); }

  [[nodiscard]] Case kind() const noexcept { return kind_; }
  /// The path of a path event.
  [[nodiscard]] const std::optional<QuarnNetworkPath>& path() const noexcept { return path_; }
  /// The error of a failed event.
  [[nodiscard]] std::optional<QuarnNetworkError> error() const {
    if (kind_ != Case::failed) return std::nullopt;
    return QuarnNetworkError(errorCode_, errorDetail_);
  }
  /// True for failed and cancelled.
  [[nodiscard]] bool isFinal() const noexcept { return kind_ != Case::path; }

  friend bool operator==(const QuarnNetworkConnectionEvent&, const QuarnNetworkConnectionEvent&) = default;

 private:
  explicit QuarnNetworkConnectionEvent(Case kind) : kind_(kind) {}
  Case kind_;
  std::optional<QuarnNetworkPath> path_;
  QuarnNetworkErrorCode errorCode_ = QuarnNetworkErrorCode::other;
  std::string errorDetail_;
};

}  // namespace quarn::networking
