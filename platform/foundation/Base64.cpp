#include "platform/foundation/Base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace platform::foundation {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Each character's six bits placed at its position in a 24-bit group; a
/// character outside the alphabet sets bit 24, so one OR over a group tells
/// whether all four were valid.
constexpr std::uint32_t kInvalid = 1u << 24;

constexpr std::array<std::uint32_t, 256> makeTable(int shift) {
  std::array<std::uint32_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint32_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i << shift;
  return table;
}

constexpr auto kD0 = makeTable(18);
constexpr auto kD1 = makeTable(12);
constexpr auto kD2 = makeTable(6);
constexpr auto kD3 = makeTable(0);

/// Two alphabet characters for every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> makePairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t i = 0; i < 4096; ++i) pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return pairs;
}

constexpr auto kPairs = makePairs();

inline std::uint32_t group(const unsigned char* s) { return kD0[s[0]] | kD1[s[1]] | kD2[s[2]] | kD3[s[3]]; }

}  // namespace

std::string base64Encode(ByteView bytes) {
  const std::size_t whole = bytes.size() / 3;
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const std::uint8_t* in = bytes.data();
  char* o = out.data();
  // Six bytes at a time through one 8-byte load (whole groups of three stay
  // after it, so the load never reads past the input), four pairs, one store.
  std::size_t i = 0;
  for (; i + 2 < whole; i += 2, in += 6, o += 8) {
    std::uint64_t word;
    std::memcpy(&word, in, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    const std::uint64_t v = word >> 16;  // the six bytes, big-endian, in the low 48 bits
    std::memcpy(o, kPairs[(v >> 36) & 0xFFF].data(), 2);
    std::memcpy(o + 2, kPairs[(v >> 24) & 0xFFF].data(), 2);
    std::memcpy(o + 4, kPairs[(v >> 12) & 0xFFF].data(), 2);
    std::memcpy(o + 6, kPairs[v & 0xFFF].data(), 2);
  }
  for (; i < whole; ++i, in += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
  }
  const std::size_t rest = bytes.size() - whole * 3;
  if (rest) {
    std::uint32_t v = std::uint32_t{in[0]} << 16;
    if (rest == 2) v |= std::uint32_t{in[1]} << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  const std::size_t pad = s[text.size() - 1] == '=' ? (s[text.size() - 2] == '=' ? 2 : 1) : 0;
  Bytes out(groups * 3 - pad);
  std::uint8_t* o = out.data();

  // Every group but the last is four alphabet characters.
  std::uint32_t invalid = 0;
  std::size_t i = 0;
  for (; i + 1 < groups; ++i, s += 4, o += 3) {
    const std::uint32_t v = group(s);
    invalid |= v;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (invalid & kInvalid) return std::nullopt;

  // The last group may end in padding, whose unused bits must be zero.
  constexpr unsigned char zero = 'A';
  const unsigned char last[4] = {s[0], s[1], pad == 2 ? zero : s[2], pad ? zero : s[3]};
  const std::uint32_t v = group(last);
  if (v & kInvalid) return std::nullopt;
  if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
  o[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(v);
  return out;
}

}  // namespace platform::foundation
