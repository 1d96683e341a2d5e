#include "Quarn/connectivity/QuarnSTUNMessage.hpp"

#include <array>
#include <cstddef>

#include <boost/asio/ip/address_v6.hpp>

namespace quarn {

namespace {

using platform::foundation::Bytes;

constexpr std::uint16_t stunBindingRequest = 0x0001;
constexpr std::uint16_t stunBindingSuccess = 0x0101;
constexpr std::uint16_t stunMappedAddress = 0x0001;
constexpr std::uint16_t stunXorMappedAddress = 0x0020;
constexpr std::size_t stunHeaderLength = 20;
constexpr std::array<std::uint8_t, 4> stunCookieBytes{0x21, 0x12, 0xA4, 0x42};

std::uint16_t stunRead16(const Bytes& data, std::size_t offset) {
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

std::uint32_t stunRead32(const Bytes& data, std::size_t offset) {
  return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
         (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
}

/// The value of a mapped-address attribute at [start, start + length).
std::optional<QuarnSTUNMappedAddress> decodeSTUNMappedValue(const Bytes& data, std::size_t start, std::size_t length,
                                                            bool xored, const Bytes& transactionID) {
  if (length < 4) return std::nullopt;
  const std::uint8_t family = data[start + 1];
  std::uint16_t port = stunRead16(data, start + 2);
  if (xored) port ^= 0x2112;
  if (family == 0x01) {
    if (length < 8) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint8_t byte = data[start + 4 + i];
      if (xored) byte ^= stunCookieBytes[i];
      if (i > 0) text += '.';
      text += std::to_string(byte);
    }
    return QuarnSTUNMappedAddress{std::move(text), port};
  }
  if (family == 0x02) {
    if (length < 20) return std::nullopt;
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint8_t byte = data[start + 4 + i];
      if (xored) byte ^= i < 4 ? stunCookieBytes[i] : transactionID[i - 4];
      bytes[i] = byte;
    }
    return QuarnSTUNMappedAddress{boost::asio::ip::address_v6(bytes).to_string(), port};
  }
  return std::nullopt;
}

}  // namespace

Bytes quarnSTUNBuildBindingRequest(const Bytes& transactionID) {
  Bytes request;
  request.reserve(8 + transactionID.size());
  request.insert(request.end(), {static_cast<std::uint8_t>(stunBindingRequest >> 8),
                                 static_cast<std::uint8_t>(stunBindingRequest), 0x00, 0x00});
  request.insert(request.end(), stunCookieBytes.begin(), stunCookieBytes.end());
  request.insert(request.end(), transactionID.begin(), transactionID.end());
  return request;
}

std::optional<QuarnSTUNMappedAddress> quarnSTUNParseBindingResponse(const Bytes& data,
                                                                    const Bytes& expectedTransactionID) {
  if (data.size() < stunHeaderLength) return std::nullopt;
  if (stunRead16(data, 0) != stunBindingSuccess) return std::nullopt;
  const std::size_t end = stunHeaderLength + stunRead16(data, 2);
  if (data.size() < end) return std::nullopt;
  if (stunRead32(data, 4) != quarnSTUNMagicCookie) return std::nullopt;
  if (expectedTransactionID.size() != 12) return std::nullopt;
  for (std::size_t i = 0; i < 12; ++i) {
    if (data[8 + i] != expectedTransactionID[i]) return std::nullopt;
  }
  std::size_t offset = stunHeaderLength;
  while (offset + 4 <= end) {
    const std::uint16_t type = stunRead16(data, offset);
    const std::size_t length = stunRead16(data, offset + 2);
    const std::size_t valueStart = offset + 4;
    if (valueStart + length > end) return std::nullopt;
    if (type == stunXorMappedAddress || type == stunMappedAddress) {
      auto mapped =
          decodeSTUNMappedValue(data, valueStart, length, type == stunXorMappedAddress, expectedTransactionID);
      if (mapped) return mapped;
    }
    offset = valueStart + ((length + 3) & ~std::size_t{3});
  }
  return std::nullopt;
}

}  // namespace quarn
