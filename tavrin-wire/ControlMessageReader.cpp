#include "tavrin-wire/ControlMessageReader.hpp"

#include <algorithm>

namespace tavrin::wire {

namespace pf = platform::foundation;

void ControlMessageReader::append(pf::ByteView bytes) {
  if (invalid_ || bytes.empty()) return;
  if (pendingHeader_) {
    const std::size_t wanted = pendingHeader_->payloadLength - pendingPayload_.size();
    const std::size_t take = std::min(wanted, bytes.size());
    pendingPayload_.insert(pendingPayload_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (bytes.empty()) return;
  }
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::size_t ControlMessageReader::bufferedBytes() const noexcept {
  std::size_t pending = pendingHeader_ ? ControlFrameHeader::size + pendingPayload_.size() : 0;
  return pending + (buffer_.size() - start_);
}

void ControlMessageReader::compact() {
  // Drop consumed bytes only when they are the larger part, so that each byte moves at most once more.
  if (start_ == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= buffer_.size() - start_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

ControlMessageParseResult ControlMessageReader::next() {
  if (invalid_) return {*invalid_};
  if (pendingHeader_) {
    if (pendingPayload_.size() < pendingHeader_->payloadLength) return {ControlMessageParseResult::NeedMoreData{}};
    ControlMessageParseResult result{ControlMessageParseResult::Success{
        ControlMessage(pendingHeader_->type, std::move(pendingPayload_)), pendingHeader_->frameLength()}};
    pendingHeader_.reset();
    pendingPayload_ = {};
    return result;
  }
  const pf::ByteView unread(buffer_.data() + start_, buffer_.size() - start_);
  auto header = parseControlFrameHeader(unread, 0);
  if (auto* bad = std::get_if<ControlMessageParseResult::InvalidFrame>(&header.outcome)) {
    invalid_ = *bad;
    buffer_ = {};
    start_ = 0;
    return {*invalid_};
  }
  const auto* parsed = std::get_if<ControlFrameHeader>(&header.outcome);
  if (!parsed) {
    compact();
    return {ControlMessageParseResult::NeedMoreData{}};
  }
  if (unread.size() >= parsed->frameLength()) {
    const std::uint8_t* body = unread.data() + ControlFrameHeader::size;
    ControlMessageParseResult result{ControlMessageParseResult::Success{
        ControlMessage(parsed->type, pf::Bytes(body, body + parsed->payloadLength)), parsed->frameLength()}};
    start_ += parsed->frameLength();
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
    return result;
  }
  if (parsed->payloadLength >= directPayloadThreshold) {
    // The payload's pages are committed only as bytes arrive; the cap bounds the reservation.
    pendingHeader_ = *parsed;
    pendingPayload_.reserve(parsed->payloadLength);
    const std::uint8_t* body = unread.data() + ControlFrameHeader::size;
    pendingPayload_.assign(body, unread.data() + unread.size());
    buffer_.clear();
    start_ = 0;
    return {ControlMessageParseResult::NeedMoreData{}};
  }
  compact();
  return {ControlMessageParseResult::NeedMoreData{}};
}

}  // namespace tavrin::wire
