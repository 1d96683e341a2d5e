// The support archive: a log, an optional diagnostics summary and optional
// attachments packed into one ZIP file in the temporary directory, brought
// within a budget of compressed bytes wherever the contents allow. When the
// whole archive is too large, text entries lose their middle lines (the first
// and last lines stay, with one marker line saying how many were removed),
// attachments are dropped, last one first, and as a last resort the log
// becomes a single notice line. Also the system's ZIP writer: every entry
// deflated, one central directory, no ZIP64, no comments.
//
//   auto url = TavrinLogArchiver::exportArchive(logBytes, "Tavrin-Support", 8'000'000, "Tavrin",
//                                               std::nullopt, summaryText, "DiagnosticsSummary.txt",
//                                               {TavrinLogArchiveEntry("streams/stream-7.log", streamLog)});
//
// Stateless; every operation may run on any thread. Sizes and budgets are
// signed 64-bit byte counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "tavrin-diagnostics/LogArchiveError.hpp"

namespace tavrin::diagnostics {

/// An attachment handed to the export: its path inside the ZIP and its bytes.
struct TavrinLogArchiveEntry {
  std::string name;
  platform::foundation::Bytes data;

  TavrinLogArchiveEntry(std::string name, platform::foundation::Bytes data)
      : name(std::move(name)), data(std::move(data)) {}
  /// The data is the text's UTF-8 bytes.
  TavrinLogArchiveEntry(std::string name, std::string_view text)
      : name(std::move(name)), data(platform::foundation::utf8Bytes(text)) {}
  TavrinLogArchiveEntry(std::string name, const char* text) : TavrinLogArchiveEntry(std::move(name), std::string_view(text)) {}

  friend bool operator==(const TavrinLogArchiveEntry&, const TavrinLogArchiveEntry&) = default;
};

namespace TavrinLogArchiver {

/// One entry while an export is fitted.
struct ArchiveEntry {
  std::string name;
  /// Current contents; replaced by shortened text while fitting.
  platform::foundation::Bytes data;
  /// The label written into this entry's truncation marker.
  std::string truncationLabel;
  /// The entry may be removed to meet the budget.
  bool canDrop = false;
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

/// A (name, bytes) pair handed to the writer; it refers to the caller's storage.
struct ZIPEntryView {
  std::string_view name;
  platform::foundation::ByteView data;
};

struct DOSTimestamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  friend bool operator==(const DOSTimestamp&, const DOSTimestamp&) = default;
};

/// The writer's result for one entry.
struct ZIPLocalFileRecord {
  /// Local file header, entry name and raw deflate data, ready to append.
  platform::foundation::Bytes localFile;
  /// The name's UTF-8 bytes (also written into the central directory).
  platform::foundation::Bytes entryNameData;
  std::uint32_t checksum = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  DOSTimestamp timestamp;
};

inline constexpr std::string_view defaultDiagnosticsSummaryEntryName = "DiagnosticsSummary.txt";

/// Writes "<filename>.zip" into the temporary directory (TMPDIR, else /tmp)
/// with mode 0600 by atomic replace, after removing a file already there,
/// and returns its path. Entries: the log (named `primaryEntryName`, else
/// "<filename>.log"), the summary trimmed of white space at both ends plus one
/// LF (none when blank), then the attachments, which alone may be dropped.
/// Does not fail for want of room: the last resort is returned even when it
/// is still over the budget. Throws LogArchiveError (invalidFileName for a
/// name that is empty, ".", "..", or holds "/" or NUL) and PosixError.
[[nodiscard]] std::filesystem::path exportArchive(
    platform::foundation::ByteView log, std::string_view filename, std::int64_t maximumCompressedBytes,
    std::string_view truncationLabel, const std::optional<std::string>& primaryEntryName = std::nullopt,
    const std::optional<std::string>& diagnosticsSummary = std::nullopt,
    std::string_view diagnosticsSummaryEntryName = defaultDiagnosticsSummaryEntryName,
    std::vector<TavrinLogArchiveEntry> additionalEntries = {});

/// The log bytes, shortened where needed, so that a one-entry ZIP of
/// ("<filename>.log", bytes) fits the budget; the notice when nothing fits.
[[nodiscard]] platform::foundation::Bytes fittedLogData(platform::foundation::ByteView log, std::string_view filename,
                                                        std::int64_t maximumCompressedBytes,
                                                        std::string_view truncationLabel);

/// The ZIP of the entries in order. Throws LogArchiveError::sizeOverflow for a
/// size, offset, name length or count that does not fit its field
/// (0xFFFFFFFF and 65,535 entries included: readers take them for ZIP64).
[[nodiscard]] platform::foundation::Bytes zipArchiveData(std::span<const ZIPEntryView> entries);
/// The ZIP holding one entry.
[[nodiscard]] platform::foundation::Bytes zipArchiveData(platform::foundation::ByteView data, std::string_view entryName);

/// The lines joined with LF and ended with one more LF; nothing for no lines.
[[nodiscard]] platform::foundation::Bytes encodedLogData(std::span<const std::string> lines);

/// The first ceil(k/2) and the last floor(k/2) lines around one marker line,
/// for a keep count k (0 behaves as 1); every line when k covers them all.
[[nodiscard]] platform::foundation::Bytes truncatedLogData(std::span<const std::string> lines, std::int64_t keeping,
                                                           std::int64_t maximumCompressedBytes,
                                                           std::string_view truncationLabel);

/// The notice that replaces a log nothing of which fits: the reduced-to-fit marker and LF.
[[nodiscard]] platform::foundation::Bytes minimalLogData(std::int64_t maximumCompressedBytes,
                                                         std::string_view truncationLabel);

/// "... LABEL support export trimmed N middle log lines to stay under SIZE compressed ...",
/// or, for a count below 1, "... LABEL support export was reduced to fit within SIZE compressed ...".
/// SIZE is the budget as a file size ("8 MB"). No line end.
[[nodiscard]] std::string truncationMarker(std::int64_t removedLineCount, std::int64_t maximumCompressedBytes,
                                           std::string_view truncationLabel);

/// The lines of a text split at LF, VT, FF, CR, CR LF and the UTF-8 forms of
/// NEL, LS and PS, byte by byte: the bytes of each line are kept as they are,
/// valid UTF-8 or not. Empty pieces stay; an empty text is one empty line.
[[nodiscard]] std::vector<std::string> logLines(platform::foundation::ByteView text);

// Building blocks of the operations above.

/// Fits the entries to the budget (see exportArchive) and returns the ZIP.
[[nodiscard]] platform::foundation::Bytes fittedArchiveData(std::vector<ArchiveEntry> entries,
                                                            std::int64_t maximumCompressedBytes);
/// Entry `index` shortened by the largest keep count that lets the whole list
/// fit; its data unchanged when it is not valid UTF-8 (not text; a NUL is valid UTF-8);
/// the notice when nothing fits.
[[nodiscard]] platform::foundation::Bytes fittedEntryData(std::size_t index, const std::vector<ArchiveEntry>& entries,
                                                          std::int64_t maximumCompressedBytes);
/// Compresses one entry and lays its local header; stamped with the current local time.
[[nodiscard]] ZIPLocalFileRecord localFileRecord(platform::foundation::ByteView data, std::string_view entryName);
/// The central directory record of an entry whose local header is at `localHeaderOffset`.
[[nodiscard]] platform::foundation::Bytes centralDirectoryEntry(const ZIPLocalFileRecord& record,
                                                                std::uint32_t localHeaderOffset);
/// Raw deflate through zlib at its default level; throws LogArchiveError::compressionFailed.
[[nodiscard]] platform::foundation::Bytes deflatedData(platform::foundation::ByteView data);
/// The ZIP CRC-32 of the bytes (0 for none).
[[nodiscard]] std::uint32_t crc32Checksum(platform::foundation::ByteView data);
/// DOS time and date of the date in the current time zone. Years before
/// 1980 count as 1980; from 2108 on (beyond the field) the latest DOS moment,
/// 2107-12-31 23:59:58, is written.
[[nodiscard]] DOSTimestamp dosTimestamp(const platform::foundation::Date& date);

}  // namespace TavrinLogArchiver

}  // namespace tavrin::diagnostics
