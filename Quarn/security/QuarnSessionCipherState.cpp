#include "Quarn/security/QuarnSessionCipherState.hpp"

#include <algorithm>

#include "Quarn/security/QuarnSessionSecurityError.hpp"

namespace quarn {

std::uint64_t QuarnSessionCipherState::reserveSendSequences(std::uint64_t count, QuarnSessionTrafficClass trafficClass) {
  std::lock_guard guard(lock_);
  auto it = nextSendSequenceByTrafficClass_.find(trafficClass);
  const std::uint64_t start = it == nextSendSequenceByTrafficClass_.end() ? 0 : it->second;
  std::uint64_t next = 0;
  if (__builtin_add_overflow(start, count, &next))
    throw QuarnSessionSecurityError(QuarnSessionSecurityError::Case::sequenceExhausted);
  nextSendSequenceByTrafficClass_[trafficClass] = next;
  return start;
}

bool QuarnSessionCipherState::acceptReceivedSequence(std::uint64_t sequence, QuarnSessionTrafficClass trafficClass,
                                                     QuarnSessionReceiveLane lane) {
  std::lock_guard guard(lock_);
  auto& window = receiveWindowByTrafficClass_[{trafficClass, lane}];
  if (window.acceptedSequences.contains(sequence)) return false;
  if (window.highestSequence && *window.highestSequence >= receiveWindowSize &&
      sequence <= *window.highestSequence - receiveWindowSize)
    return false;
  window.acceptedSequences.insert(sequence);
  const std::uint64_t highest = std::max(window.highestSequence.value_or(sequence), sequence);
  if (highest >= receiveWindowSize) {
    const std::uint64_t floor = highest - (receiveWindowSize - 1);
    window.acceptedSequences.erase(window.acceptedSequences.begin(), window.acceptedSequences.lower_bound(floor));
  }
  window.highestSequence = highest;
  return true;
}

std::uint64_t QuarnSessionCipherState::nextSendSequence(QuarnSessionTrafficClass trafficClass) const {
  std::lock_guard guard(lock_);
  auto it = nextSendSequenceByTrafficClass_.find(trafficClass);
  return it == nextSendSequenceByTrafficClass_.end() ? 0 : it->second;
}

QuarnSessionCipherState::ReceiveWindow QuarnSessionCipherState::receiveWindow(
    QuarnSessionTrafficClass trafficClass, QuarnSessionReceiveLane lane) const {
  std::lock_guard guard(lock_);
  auto it = receiveWindowByTrafficClass_.find({trafficClass, lane});
  return it == receiveWindowByTrafficClass_.end() ? ReceiveWindow{} : it->second;
}

}  // namespace quarn
