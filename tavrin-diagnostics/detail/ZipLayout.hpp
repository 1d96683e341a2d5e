// The ZIP records the archiver writes and the reader reads: signatures,
// fixed sizes, the largest values a 16- or 32-bit field may hold without
// meaning ZIP64 to readers, and the check that an entry name is a plain
// relative path.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::diagnostics::detail {

inline constexpr std::uint32_t localFileHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t centralDirectorySignature = 0x02014B50;
inline constexpr std::uint32_t endOfCentralDirectorySignature = 0x06054B50;

inline constexpr std::uint64_t localFileHeaderSize = 30;
inline constexpr std::uint64_t centralDirectoryHeaderSize = 46;
inline constexpr std::uint64_t endOfCentralDirectorySize = 22;

/// 0xFFFFFFFF in a size or offset field, and 0xFFFF in a count, send readers to a ZIP64 record.
inline constexpr std::uint64_t zip64Marker32 = 0xFFFFFFFF;
inline constexpr std::uint64_t zip64Marker16 = 0xFFFF;
inline constexpr std::uint64_t largestField32 = zip64Marker32 - 1;
inline constexpr std::uint64_t largestEntryCount = zip64Marker16 - 1;
inline constexpr std::uint64_t largestNameLength = 0xFFFF;

/// General purpose flag bit 11: the name is UTF-8.
inline constexpr std::uint16_t utf8NameFlag = 0x0800;

/// The UTF-8 flag exactly when the name has a byte of 0x80 or more.
[[nodiscard]] constexpr std::uint16_t nameFlags(std::string_view name) {
  for (unsigned char byte : name) {
    if (byte >= 0x80) return utf8NameFlag;
  }
  return 0;
}

/// A name that extracts inside the target directory: no NUL byte, not
/// absolute ("/" or "\" first), and no ".." path component ("/" and "\" both
/// count as separators).
[[nodiscard]] constexpr bool isRelativeEntryPath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace tavrin::diagnostics::detail
