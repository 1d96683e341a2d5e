#include "TavrinKit/clipboard/TavrinSharedClipboardState.hpp"

#include <algorithm>

namespace tavrin::kit {
namespace {

void raise(std::optional<std::int64_t>& field, std::int64_t changeCount) {
  field = field ? std::max(*field, changeCount) : changeCount;
}

bool isAcceptableRemoteVersion(std::uint64_t logicalVersion) {
  return logicalVersion <= TavrinSharedClipboard::maximumRemoteLogicalVersion;
}

}  // namespace

void TavrinSharedClipboardState::activate(std::int64_t changeCount) {
  *this = TavrinSharedClipboardState();
  isActive_ = true;
  lastObservedChangeCount_ = changeCount;
}

void TavrinSharedClipboardState::deactivate() { *this = TavrinSharedClipboardState(); }

bool TavrinSharedClipboardState::shouldApplyRemoteUpdate(const Token& orderingToken) const {
  if (!isAcceptableRemoteVersion(orderingToken.logicalVersion)) return false;
  return !latestOrderingToken_ || *latestOrderingToken_ < orderingToken;
}

void TavrinSharedClipboardState::learnVersion(std::uint64_t logicalVersion) {
  // A version above the limit is never applied; counting it would leave no
  // room above it for the versions issued here.
  const auto version = std::min(logicalVersion, TavrinSharedClipboard::maximumRemoteLogicalVersion);
  maxKnownLogicalVersion_ = std::max(maxKnownLogicalVersion_, version);
}

void TavrinSharedClipboardState::recordRemoteChange(std::int64_t changeCount, const Token& orderingToken) {
  lastObservedChangeCount_ = changeCount;
  latestOrderingToken_ = orderingToken;
  learnVersion(orderingToken.logicalVersion);
  suppressLocalSendUntilChangeCount_ = changeCount;  // may lower the bound
}

void TavrinSharedClipboardState::recordRemoteOriginObservation(std::int64_t changeCount, const Token& orderingToken,
                                                               std::int64_t observedAtMs) {
  latestRemoteClipboardObservationToken_ = orderingToken;
  latestRemoteClipboardObservedAtMs_ = observedAtMs;
  remoteOriginAttributionBaselineChangeCount_ = changeCount;
  // Times this close to the end of the range are outside what is supported;
  // the deadline stops at the end rather than wrapping into the past.
  std::int64_t deadline = 0;
  if (__builtin_add_overflow(observedAtMs, TavrinSharedClipboard::hostOriginAttributionWindowMilliseconds, &deadline)) {
    deadline = std::numeric_limits<std::int64_t>::max();
  }
  remoteOriginAttributionDeadlineMs_ = deadline;
  raise(suppressLocalSendUntilChangeCount_, changeCount);
  raise(remoteOriginAttributedChangeCountUpperBound_, changeCount);
}

void TavrinSharedClipboardState::recordRemoteDeclaration(std::int64_t changeCount, const Token& orderingToken,
                                                         std::optional<std::int64_t> observedAtMs) {
  recordRemoteChange(changeCount, orderingToken);
  if (observedAtMs) recordRemoteOriginObservation(changeCount, orderingToken, *observedAtMs);
}

void TavrinSharedClipboardState::recordRemoteWrite(std::int64_t changeCount, const Token& orderingToken,
                                                   std::int64_t observedAtMs) {
  recordRemoteChange(changeCount, orderingToken);
  recordRemoteOriginObservation(changeCount, orderingToken, observedAtMs);
}

bool TavrinSharedClipboardState::recordRemoteTransferObservation(std::int64_t changeCount, const Token& orderingToken,
                                                                 std::int64_t observedAtMs) {
  if (!isActive_ || !isAcceptableRemoteVersion(orderingToken.logicalVersion)) return false;
  if (latestOrderingToken_ && !(*latestOrderingToken_ < orderingToken)) return false;
  if (latestRemoteClipboardObservationToken_ && orderingToken <= *latestRemoteClipboardObservationToken_) return false;
  lastObservedChangeCount_ = changeCount;
  learnVersion(orderingToken.logicalVersion);
  suppressLocalSendUntilChangeCount_ = changeCount;
  recordRemoteOriginObservation(changeCount, orderingToken, observedAtMs);
  return true;  // the token is not taken as the newest: the update itself may still be applied
}

bool TavrinSharedClipboardState::recordPasteboardChangeObservation(std::int64_t changeCount, std::int64_t observedAtMs) {
  if (!isActive_) return false;
  if (!remoteOriginAttributionBaselineChangeCount_ || !latestRemoteClipboardObservedAtMs_ ||
      !remoteOriginAttributionDeadlineMs_) {
    return false;
  }
  if (observedAtMs < *latestRemoteClipboardObservedAtMs_ || observedAtMs > *remoteOriginAttributionDeadlineMs_) {
    return false;
  }
  if (changeCount <= *remoteOriginAttributionBaselineChangeCount_) return false;
  lastObservedChangeCount_ = changeCount;
  raise(suppressLocalSendUntilChangeCount_, changeCount);
  raise(remoteOriginAttributedChangeCountUpperBound_, changeCount);
  return true;
}

bool TavrinSharedClipboardState::shouldSuppressLocalSend(std::int64_t changeCount) const {
  return (suppressLocalSendUntilChangeCount_ && changeCount <= *suppressLocalSendUntilChangeCount_) ||
         (remoteOriginAttributedChangeCountUpperBound_ && changeCount <= *remoteOriginAttributedChangeCountUpperBound_);
}

void TavrinSharedClipboardState::recordSuppressedLocalSend(std::int64_t changeCount) {
  lastObservedChangeCount_ = changeCount;
  raise(suppressLocalSendUntilChangeCount_, changeCount);
  raise(remoteOriginAttributedChangeCountUpperBound_, changeCount);
}

TavrinSharedClipboardLocalSend TavrinSharedClipboardState::issue(const TavrinSharedClipboardItem& item,
                                                                 std::int64_t changeCount) {
  lastObservedChangeCount_ = changeCount;
  // Never wraps: what a peer sent is at most 2^63 - 1, so the end lies 2^63 local changes away.
  if (maxKnownLogicalVersion_ < std::numeric_limits<std::uint64_t>::max()) ++maxKnownLogicalVersion_;
  const Token token{maxKnownLogicalVersion_, platform::foundation::UUID::random()};
  latestOrderingToken_ = token;
  suppressLocalSendUntilChangeCount_.reset();
  latestRemoteClipboardObservedAtMs_.reset();
  remoteOriginAttributionBaselineChangeCount_.reset();
  remoteOriginAttributionDeadlineMs_.reset();
  remoteOriginAttributedChangeCountUpperBound_.reset();
  return {item, token};
}

std::optional<TavrinSharedClipboardLocalSend> TavrinSharedClipboardState::prepareLocalSend(
    const TavrinSharedClipboardItem& currentItem, std::int64_t changeCount) {
  if (!isActive_) return std::nullopt;
  if (shouldSuppressLocalSend(changeCount)) {
    recordSuppressedLocalSend(changeCount);
    return std::nullopt;
  }
  return issue(currentItem, changeCount);
}

std::optional<TavrinSharedClipboardLocalSend> TavrinSharedClipboardState::prepareExplicitLocalSend(
    const TavrinSharedClipboardItem& currentItem, std::int64_t changeCount) {
  if (!isActive_) return std::nullopt;
  return issue(currentItem, changeCount);
}

std::optional<TavrinSharedClipboardLocalSend> TavrinSharedClipboardState::prepareLocalDeclaration(
    const TavrinSharedClipboardItem& item, std::int64_t changeCount) {
  if (!isActive_) return std::nullopt;
  if (lastObservedChangeCount_ == changeCount) return std::nullopt;
  if (item.payload) return prepareLocalSend(item, changeCount);
  return issue(item, changeCount);
}

}  // namespace tavrin::kit
