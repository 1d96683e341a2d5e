// Bounds-checked binary readers and writers, little- or big-endian. A read
// past the end throws ByteReader::OutOfBounds (an Error) and never reads
// outside the buffer, so parsers of peer input can turn it into their own
// error with a reason.
//
//   ByteWriter w; w.u16le(7); w.bytes(payload);
//   ByteReader r(w.data()); auto v = r.u16le();
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::foundation {

class ByteWriter {
 public:
  ByteWriter() = default;
  void u8(std::uint8_t v) { data_.push_back(v); }
  void u16le(std::uint16_t v) { putLE(v); }
  void u32le(std::uint32_t v) { putLE(v); }
  void u64le(std::uint64_t v) { putLE(v); }
  void u16be(std::uint16_t v) { putBE(v); }
  void u32be(std::uint32_t v) { putBE(v); }
  void u64be(std::uint64_t v) { putBE(v); }
  void f32le(float v) { u32le(std::bit_cast<std::uint32_t>(v)); }
  void f64le(double v) { u64le(std::bit_cast<std::uint64_t>(v)); }
  void bytes(ByteView v) { data_.insert(data_.end(), v.begin(), v.end()); }
  void zeros(std::size_t n) { data_.insert(data_.end(), n, 0); }
  [[nodiscard]] const Bytes& data() const& { return data_; }
  [[nodiscard]] Bytes take() && { return std::move(data_); }
  /// Makes room for `n` bytes in all, so that writing them allocates once.
  void reserve(std::size_t n) { data_.reserve(n); }
  [[nodiscard]] std::size_t size() const { return data_.size(); }

 private:
  template <typename T>
  void putLE(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  template <typename T>
  void putBE(T v) {
    for (std::size_t i = sizeof(T); i-- > 0;) data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Bytes data_;
};

class ByteReader {
 public:
  class OutOfBounds : public Error {
   public:
    OutOfBounds() : Error("Unexpected end of data.", "platform.ByteReader", 1, "platform.ByteReader.OutOfBounds") {}
  };

  explicit ByteReader(ByteView data) : data_(data) {}

  [[nodiscard]] std::size_t remaining() const { return data_.size() - offset_; }
  [[nodiscard]] std::size_t offset() const { return offset_; }
  [[nodiscard]] bool atEnd() const { return offset_ == data_.size(); }

  std::uint8_t u8() { need(1); return data_[offset_++]; }
  std::uint16_t u16le() { return getLE<std::uint16_t>(); }
  std::uint32_t u32le() { return getLE<std::uint32_t>(); }
  std::uint64_t u64le() { return getLE<std::uint64_t>(); }
  std::uint16_t u16be() { return getBE<std::uint16_t>(); }
  std::uint32_t u32be() { return getBE<std::uint32_t>(); }
  std::uint64_t u64be() { return getBE<std::uint64_t>(); }
  float f32le() { return std::bit_cast<float>(u32le()); }
  double f64le() { return std::bit_cast<double>(u64le()); }
  ByteView bytes(std::size_t n) {
    need(n);
    auto v = data_.subspan(offset_, n);
    offset_ += n;
    return v;
  }
  void skip(std::size_t n) { need(n); offset_ += n; }
  ByteView rest() { return bytes(remaining()); }

 private:
  void need(std::size_t n) const {
    if (n > remaining()) throw OutOfBounds();
  }
  template <typename T>
  T getLE() {
    need(sizeof(T));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data_[offset_ + i]) << (8 * i));
    offset_ += sizeof(T);
    return v;
  }
  template <typename T>
  T getBE() {
    need(sizeof(T));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | data_[offset_ + i]);
    offset_ += sizeof(T);
    return v;
  }
  ByteView data_;
  std::size_t offset_ = 0;
};

/// Writes front to back into a caller's fixed region, little-endian, without
/// allocating: for headers that a caller lays into its own packet buffer.
/// A write that does not fit throws ByteReader::OutOfBounds and writes nothing.
class FixedByteWriter {
 public:
  explicit FixedByteWriter(std::span<std::uint8_t> region) : region_(region) {}
  void u8(std::uint8_t v) { putLE(v); }
  void u16le(std::uint16_t v) { putLE(v); }
  void u32le(std::uint32_t v) { putLE(v); }
  void u64le(std::uint64_t v) { putLE(v); }
  void f32le(float v) { putLE(std::bit_cast<std::uint32_t>(v)); }
  void f64le(double v) { putLE(std::bit_cast<std::uint64_t>(v)); }
  [[nodiscard]] std::size_t offset() const { return offset_; }

 private:
  template <typename T>
  void putLE(T v) {
    if (sizeof(T) > region_.size() - offset_) throw ByteReader::OutOfBounds();
    for (std::size_t i = 0; i < sizeof(T); ++i) region_[offset_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
    offset_ += sizeof(T);
  }
  std::span<std::uint8_t> region_;
  std::size_t offset_ = 0;
};

}  // namespace platform::foundation
