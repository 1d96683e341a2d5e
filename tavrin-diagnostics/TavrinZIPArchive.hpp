// The general ZIP facility: writes named entries into an archive under
// resource limits (through the support archive's writer, so the layout is
// the same), and reads an archive from bytes or from a file back into named
// entries, refusing archives that are too large, malformed, encrypted, ZIP64,
// or compressed with anything but stored or deflate. The reader also takes
// extra fields, comments, an archive comment and data descriptors, as long as
// the central directory is complete and every check passes. Entry names must
// be plain relative paths: "../x", "/etc/x" and names with NUL are refused.
//
//   auto bytes = TavrinZIPArchive::archiveData({TavrinZIPArchiveEntry("a.txt", "hello")});
//   auto entries = TavrinZIPArchive::readEntries(bytes);   // [("a.txt", "hello")]
//
// Stateless; any thread. The whole archive is held in memory once; the
// limits bound what is allocated, and every size limit is tested from the
// central directory before anything is inflated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"

namespace tavrin::diagnostics {

struct TavrinZIPArchiveEntry {
  std::string name;
  platform::foundation::Bytes data;

  TavrinZIPArchiveEntry(std::string name, platform::foundation::Bytes data)
      : name(std::move(name)), data(std::move(data)) {}
  /// The data is the text's UTF-8 bytes.
  TavrinZIPArchiveEntry(std::string name, std::string_view text)
      : name(std::move(name)), data(platform::foundation::utf8Bytes(text)) {}
  TavrinZIPArchiveEntry(std::string name, const char* text)
      : TavrinZIPArchiveEntry(std::move(name), std::string_view(text)) {}

  friend bool operator==(const TavrinZIPArchiveEntry&, const TavrinZIPArchiveEntry&) = default;
};

/// The resource limits of one call; a negative value makes every operation fail.
struct TavrinZIPArchiveLimits {
  std::int64_t maximumArchiveBytes = 0;
  /// Directory entries included when reading.
  std::int64_t maximumEntryCount = 0;
  std::int64_t maximumEntryBytes = 0;
  /// The sum of all entries' uncompressed sizes.
  std::int64_t maximumExpandedBytes = 0;

  /// 25 MiB of archive, 4096 entries, 32 MiB per entry, 128 MiB in all.
  static const TavrinZIPArchiveLimits supportArchive;

  friend bool operator==(const TavrinZIPArchiveLimits&, const TavrinZIPArchiveLimits&) = default;
};

inline constexpr TavrinZIPArchiveLimits supportArchiveLimits{26'214'400, 4096, 33'554'432, 134'217'728};
inline const TavrinZIPArchiveLimits TavrinZIPArchiveLimits::supportArchive = supportArchiveLimits;

/// What the reader takes from one central directory record.
struct TavrinCentralDirectoryRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t compressionMethod = 0;
  std::uint32_t checksum = 0;
  std::int64_t compressedSize = 0;
  std::int64_t uncompressedSize = 0;
  std::int64_t localHeaderOffset = 0;
  /// Just past this record: 46 bytes plus the name, extra field and comment.
  std::int64_t nextOffset = 0;
  friend bool operator==(const TavrinCentralDirectoryRecord&, const TavrinCentralDirectoryRecord&) = default;
};

class TavrinZIPArchiveError : public platform::foundation::Error {
 public:
  enum class Kind {
    /// A central record names a method other than stored (0) and deflate (8); see method().
    unsupportedCompressionMethod = 0,
    /// zlib refused the inflate stream or it did not reach its end; see zlibStatus().
    decompressionFailed = 1,
    /// Data of another length than declared; see expected() and actual().
    decompressedSizeMismatch = 2,
    /// Any structural fault, a wrong CRC, or a ZIP64 record.
    invalidArchive = 3,
    /// Empty, too long, not UTF-8, holding NUL, absolute, or climbing out with "..".
    invalidEntryName = 4,
    /// A negative limit, or a limit exceeded.
    resourceLimitExceeded = 5,
    /// General purpose flag bit 0 (encrypted).
    encryptedEntryUnsupported = 6,
  };

  static constexpr const char* typeNameText = "TavrinDiagnostics.TavrinZIPArchiveError";

  [[nodiscard]] static TavrinZIPArchiveError unsupportedCompressionMethod(std::uint16_t method);
  [[nodiscard]] static TavrinZIPArchiveError decompressionFailed(std::int32_t zlibStatus);
  [[nodiscard]] static TavrinZIPArchiveError decompressedSizeMismatch(std::int64_t expected, std::int64_t actual);
  [[nodiscard]] static TavrinZIPArchiveError invalidArchive();
  [[nodiscard]] static TavrinZIPArchiveError invalidEntryName();
  [[nodiscard]] static TavrinZIPArchiveError resourceLimitExceeded();
  [[nodiscard]] static TavrinZIPArchiveError encryptedEntryUnsupported();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::uint16_t method() const noexcept { return method_; }
  [[nodiscard]] std::int32_t zlibStatus() const noexcept { return zlibStatus_; }
  [[nodiscard]] std::int64_t expected() const noexcept { return expected_; }
  [[nodiscard]] std::int64_t actual() const noexcept { return actual_; }

  /// Same case and same values.
  friend bool operator==(const TavrinZIPArchiveError& a, const TavrinZIPArchiveError& b) {
    return a.kind_ == b.kind_ && a.method_ == b.method_ && a.zlibStatus_ == b.zlibStatus_ &&
           a.expected_ == b.expected_ && a.actual_ == b.actual_;
  }

 private:
  explicit TavrinZIPArchiveError(Kind kind);
  Kind kind_;
  std::uint16_t method_ = 0;
  std::int32_t zlibStatus_ = 0;
  std::int64_t expected_ = 0;
  std::int64_t actual_ = 0;
};

namespace TavrinZIPArchive {

/// The archive bytes of the entries, in order. Throws TavrinZIPArchiveError
/// (limits, names) before anything is compressed, and LogArchiveError.
[[nodiscard]] platform::foundation::Bytes archiveData(
    const std::vector<TavrinZIPArchiveEntry>& entries,
    const TavrinZIPArchiveLimits& limits = TavrinZIPArchiveLimits::supportArchive);

/// Writes the archive atomically; nothing is written when building fails.
/// Also throws PosixError.
void write(const std::vector<TavrinZIPArchiveEntry>& entries, const std::filesystem::path& location,
           const TavrinZIPArchiveLimits& limits = TavrinZIPArchiveLimits::supportArchive);

/// The entries of an archive in central directory order, directory entries
/// ("…/") left out, duplicate names as they occur. Throws TavrinZIPArchiveError.
[[nodiscard]] std::vector<TavrinZIPArchiveEntry> readEntries(
    platform::foundation::ByteView archive,
    const TavrinZIPArchiveLimits& limits = TavrinZIPArchiveLimits::supportArchive);

/// The same for a regular file, read with one bounded read (never mapped):
/// a file larger than the archive limit, or anything but a regular file
/// (a FIFO, a device), is refused with resourceLimitExceeded without being
/// read. Also throws PosixError.
[[nodiscard]] std::vector<TavrinZIPArchiveEntry> readEntries(
    const std::filesystem::path& location,
    const TavrinZIPArchiveLimits& limits = TavrinZIPArchiveLimits::supportArchive);

// Building blocks of the reader.

/// The position of the end of central directory record, nearest the end
/// within the room an archive comment may take.
[[nodiscard]] std::int64_t endOfCentralDirectoryOffset(platform::foundation::ByteView archive);
[[nodiscard]] TavrinCentralDirectoryRecord centralDirectoryRecord(platform::foundation::ByteView archive,
                                                                  std::int64_t position);
/// One entry's data, inflated or as stored, length and CRC checked.
[[nodiscard]] platform::foundation::Bytes entryData(platform::foundation::ByteView archive,
                                                    const TavrinCentralDirectoryRecord& record);
/// Raw inflate into a buffer of exactly the expected size, in one call.
[[nodiscard]] platform::foundation::Bytes inflatedData(platform::foundation::ByteView data, std::int64_t expectedSize);

}  // namespace TavrinZIPArchive

}  // namespace tavrin::diagnostics
