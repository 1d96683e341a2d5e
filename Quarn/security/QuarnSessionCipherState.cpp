#include "Quarn/security/QuarnSessionCipherState.hpp"

#include <algorithm>

#include "Quarn/security/QuarnSessionSecurityError.hpp"

namespace quarn {

bool QuarnSessionCipherState::Window::test(std::uint64_t sequence) const {
  const auto bit = sequence % receiveWindowSize;
  return (accepted[bit / wordBits] >> (bit % wordBits)) & 1u;
}

void QuarnSessionCipherState::Window::set(std::uint64_t sequence) {
  const auto bit = sequence % receiveWindowSize;
  accepted[bit / wordBits] |= std::uint64_t{1} << (bit % wordBits);
}

void QuarnSessionCipherState::Window::clear(std::uint64_t first, std::uint64_t count) {
  if (count >= receiveWindowSize) {
    accepted.fill(0);
    return;
  }
  while (count > 0) {
    const auto bit = first % receiveWindowSize;
    const auto offset = bit % wordBits;
    const auto run = std::min<std::uint64_t>(wordBits - offset, count);
    const auto mask = run == wordBits ? ~std::uint64_t{0} : ((std::uint64_t{1} << run) - 1) << offset;
    accepted[bit / wordBits] &= ~mask;
    first += run;
    count -= run;
  }
}

std::size_t QuarnSessionCipherState::classIndex(QuarnSessionTrafficClass trafficClass) {
  return static_cast<std::size_t>(rawValue(trafficClass) - 1) % trafficClassCount;
}

std::uint64_t QuarnSessionCipherState::reserveSendSequences(std::uint64_t count, QuarnSessionTrafficClass trafficClass) {
  std::lock_guard guard(lock_);
  auto& counter = nextSendSequences_[classIndex(trafficClass)];
  const std::uint64_t start = counter;
  std::uint64_t next = 0;
  if (__builtin_add_overflow(start, count, &next))
    throw QuarnSessionSecurityError(QuarnSessionSecurityError::Case::sequenceExhausted);
  counter = next;
  return start;
}

bool QuarnSessionCipherState::acceptReceivedSequence(std::uint64_t sequence, QuarnSessionTrafficClass trafficClass,
                                                     QuarnSessionReceiveLane lane) {
  std::lock_guard guard(lock_);
  auto& window = windows_[classIndex(trafficClass)][laneIndex(lane)];
  if (window.highestSequence && sequence <= *window.highestSequence) {
    const std::uint64_t highest = *window.highestSequence;
    if (highest >= receiveWindowSize && sequence <= highest - receiveWindowSize) return false;
    if (window.test(sequence)) return false;
    window.set(sequence);
    return true;
  }
  // A new highest number: the numbers it pushes out of the window give up
  // their bits, which the numbers after the old highest one take over.
  if (window.highestSequence) window.clear(*window.highestSequence + 1, sequence - *window.highestSequence);
  window.set(sequence);
  window.highestSequence = sequence;
  return true;
}

std::uint64_t QuarnSessionCipherState::nextSendSequence(QuarnSessionTrafficClass trafficClass) const {
  std::lock_guard guard(lock_);
  return nextSendSequences_[classIndex(trafficClass)];
}

QuarnSessionCipherState::ReceiveWindow QuarnSessionCipherState::receiveWindow(
    QuarnSessionTrafficClass trafficClass, QuarnSessionReceiveLane lane) const {
  std::lock_guard guard(lock_);
  const auto& window = windows_[classIndex(trafficClass)][laneIndex(lane)];
  ReceiveWindow copy;
  copy.highestSequence = window.highestSequence;
  if (!window.highestSequence) return copy;
  const std::uint64_t highest = *window.highestSequence;
  const std::uint64_t lowest = highest >= receiveWindowSize - 1 ? highest - (receiveWindowSize - 1) : 0;
  for (std::uint64_t sequence = lowest;; ++sequence) {
    if (window.test(sequence)) copy.acceptedSequences.insert(copy.acceptedSequences.end(), sequence);
    if (sequence == highest) break;
  }
  return copy;
}

}  // namespace quarn
