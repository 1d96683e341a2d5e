// One transfer's progress as its handle publishes it, and the seven states a
// transfer goes through. `completed`, `cancelled`, `failed` and `declined`
// are terminal: a handle publishes nothing after one of them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

enum class QuarnTransferState {
  offered,
  waitingForAcceptance,
  transferring,
  completed,
  cancelled,
  failed,
  declined,
};

// Raw values equal the case names; fromRawValue is exact and case-sensitive.
PLATFORM_RAW_VALUES(QuarnTransferState, {QuarnTransferState::offered, "offered"},
                    {QuarnTransferState::waitingForAcceptance, "waitingForAcceptance"},
                    {QuarnTransferState::transferring, "transferring"}, {QuarnTransferState::completed, "completed"},
                    {QuarnTransferState::cancelled, "cancelled"}, {QuarnTransferState::failed, "failed"},
                    {QuarnTransferState::declined, "declined"})

/// Whether a handle ends with this state.
[[nodiscard]] bool isTerminal(QuarnTransferState state);

struct QuarnTransferProgress {
  platform::foundation::UUID transferID;
  std::string logicalName;
  /// Counted from the start of the object: a resumed transfer starts at its resume offset.
  std::uint64_t bytesTransferred = 0;
  std::uint64_t totalBytes = 0;
  QuarnTransferState state = QuarnTransferState::offered;

  friend bool operator==(const QuarnTransferProgress&, const QuarnTransferProgress&) = default;
};

}  // namespace quarn
