#include "Quarn/transfer/QuarnTransferProgress.hpp"

namespace quarn {

bool isTerminal(QuarnTransferState state) {
  switch (state) {
    case QuarnTransferState::completed:
    case QuarnTransferState::cancelled:
    case QuarnTransferState::failed:
    case QuarnTransferState::declined: return true;
    case QuarnTransferState::offered:
    case QuarnTransferState::waitingForAcceptance:
    case QuarnTransferState::transferring: return false;
  }
  return false;
}

}  // namespace quarn
