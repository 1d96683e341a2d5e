// One side's view of the shared clipboard: whether a remote update is newer
// than everything this side knows (a logical clock over ordering tokens),
// whether a local pasteboard change is to be sent or is the echo of remote
// content written here, and whether a local change shortly after remote
// activity belongs to the remote origin (the attribution window). A plain
// value with no clock of its own: the caller reports every event with the
// pasteboard's change count and wall-clock milliseconds, and sends what the
// prepare operations hand back. The owner serialises the calls.
//
//   state.activate(pasteboard.changeCount());
//   if (state.shouldApplyRemoteUpdate(token)) { write(item); state.recordRemoteWrite(pasteboard.changeCount(), token); }
//   if (auto send = state.prepareLocalSend(item, pasteboard.changeCount())) transmit(*send);
//
// The clock never wraps: a peer's token above maximumRemoteLogicalVersion is
// neither applied nor recorded, so a version issued here (one above the
// highest known) always orders after every token taken in.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "TavrinKit/clipboard/TavrinSharedClipboard.hpp"

namespace tavrin::kit {

namespace TavrinSharedClipboard {
/// The length of the attribution window that a remote observation opens.
inline constexpr std::int64_t hostOriginAttributionWindowMilliseconds = 8'000;
/// Offered to callers that suppress the host's own echo; the state does not read it.
inline constexpr std::int64_t automaticHostEchoSuppressionWindowMilliseconds = 8'000;
/// The highest logical version taken from a peer. Versions count one per
/// change, so no honest clock comes near it, and the 2^63 versions above it
/// leave this side room to issue newer tokens whatever a peer sent.
inline constexpr std::uint64_t maximumRemoteLogicalVersion = std::numeric_limits<std::int64_t>::max();
}  // namespace TavrinSharedClipboard

class TavrinSharedClipboardState {
 public:
  using Token = TavrinSharedClipboardOrderingToken;

  /// Sharing on, from a clean slate at the current change count.
  void activate(std::int64_t changeCount);
  /// Every field back to its initial value.
  void deactivate();

  /// Whether the remote update with this token is newer than the newest change
  /// applied or issued here; an equal token is not, nor a version above
  /// maximumRemoteLogicalVersion.
  [[nodiscard]] bool shouldApplyRemoteUpdate(const Token& orderingToken) const;
  /// The peer declared a change (no content written here). With a time, it
  /// also opens the attribution window.
  void recordRemoteDeclaration(std::int64_t changeCount, const Token& orderingToken,
                               std::optional<std::int64_t> observedAtMs);
  /// Remote content is on its way; false, with nothing changed, when inactive,
  /// not newer than the newest change or not newer than the last observation.
  bool recordRemoteTransferObservation(std::int64_t changeCount, const Token& orderingToken,
                                       std::int64_t observedAtMs = TavrinSharedClipboard::currentTimestampMs());
  /// Remote content was written into the local pasteboard; `changeCount` is the count after the write.
  void recordRemoteWrite(std::int64_t changeCount, const Token& orderingToken,
                         std::int64_t observedAtMs = TavrinSharedClipboard::currentTimestampMs());
  /// A local pasteboard change seen at `observedAtMs`; true when it falls in
  /// the attribution window and so belongs to the remote origin.
  bool recordPasteboardChangeObservation(std::int64_t changeCount,
                                         std::int64_t observedAtMs = TavrinSharedClipboard::currentTimestampMs());
  [[nodiscard]] bool shouldSuppressLocalSend(std::int64_t changeCount) const;
  void recordSuppressedLocalSend(std::int64_t changeCount);

  /// A send with a fresh token, unless inactive or the change is an echo (then recorded as suppressed).
  [[nodiscard]] std::optional<TavrinSharedClipboardLocalSend> prepareLocalSend(const TavrinSharedClipboardItem& currentItem,
                                                                               std::int64_t changeCount);
  /// A send with a fresh token whenever active, echo or not.
  [[nodiscard]] std::optional<TavrinSharedClipboardLocalSend> prepareExplicitLocalSend(
      const TavrinSharedClipboardItem& currentItem, std::int64_t changeCount);
  /// Nothing for a change count already taken in; an item with a payload goes
  /// through prepareLocalSend, one without is declared even inside a suppression range.
  [[nodiscard]] std::optional<TavrinSharedClipboardLocalSend> prepareLocalDeclaration(
      const TavrinSharedClipboardItem& item, std::int64_t changeCount);

  [[nodiscard]] bool isActive() const { return isActive_; }
  [[nodiscard]] std::optional<std::int64_t> lastObservedChangeCount() const { return lastObservedChangeCount_; }
  [[nodiscard]] std::optional<Token> latestOrderingToken() const { return latestOrderingToken_; }
  [[nodiscard]] std::uint64_t maxKnownLogicalVersion() const { return maxKnownLogicalVersion_; }
  [[nodiscard]] std::optional<std::int64_t> suppressLocalSendUntilChangeCount() const {
    return suppressLocalSendUntilChangeCount_;
  }
  [[nodiscard]] std::optional<Token> latestRemoteClipboardObservationToken() const {
    return latestRemoteClipboardObservationToken_;
  }
  [[nodiscard]] std::optional<std::int64_t> latestRemoteClipboardObservedAtMs() const {
    return latestRemoteClipboardObservedAtMs_;
  }
  [[nodiscard]] std::optional<std::int64_t> remoteOriginAttributionBaselineChangeCount() const {
    return remoteOriginAttributionBaselineChangeCount_;
  }
  [[nodiscard]] std::optional<std::int64_t> remoteOriginAttributionDeadlineMs() const {
    return remoteOriginAttributionDeadlineMs_;
  }
  [[nodiscard]] std::optional<std::int64_t> remoteOriginAttributedChangeCountUpperBound() const {
    return remoteOriginAttributedChangeCountUpperBound_;
  }

 private:
  void recordRemoteChange(std::int64_t changeCount, const Token& orderingToken);
  void learnVersion(std::uint64_t logicalVersion);
  void recordRemoteOriginObservation(std::int64_t changeCount, const Token& orderingToken, std::int64_t observedAtMs);
  TavrinSharedClipboardLocalSend issue(const TavrinSharedClipboardItem& item, std::int64_t changeCount);

  bool isActive_ = false;
  std::optional<std::int64_t> lastObservedChangeCount_;
  std::optional<Token> latestOrderingToken_;
  std::uint64_t maxKnownLogicalVersion_ = 0;
  std::optional<std::int64_t> suppressLocalSendUntilChangeCount_;
  std::optional<Token> latestRemoteClipboardObservationToken_;
  std::optional<std::int64_t> latestRemoteClipboardObservedAtMs_;
  std::optional<std::int64_t> remoteOriginAttributionBaselineChangeCount_;
  std::optional<std::int64_t> remoteOriginAttributionDeadlineMs_;
  std::optional<std::int64_t> remoteOriginAttributedChangeCountUpperBound_;
};

}  // namespace tavrin::kit
