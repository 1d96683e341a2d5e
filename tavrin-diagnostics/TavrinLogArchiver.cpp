#include "tavrin-diagnostics/TavrinLogArchiver.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "platform/foundation/ByteCoding.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "platform/foundation/Crc32.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Utf8.hpp"
#include "tavrin-diagnostics/detail/RawDeflate.hpp"
#include "tavrin-diagnostics/detail/ZipLayout.hpp"

namespace tavrin::diagnostics {

namespace fd = platform::foundation;
using namespace detail;

namespace TavrinLogArchiver {
namespace {

// ---------------------------------------------------------------------------
// Lines

std::string_view asText(fd::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The length of the line break at `i`, or 0 when none starts there.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte == 0x0D) return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (byte == 0x0A || byte == 0x0B || byte == 0x0C) return 1;
  if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(text[i + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;
  }
  return 0;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (const auto length = lineBreakLength(text, i)) {
      lines.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

template <typename Line>
fd::Bytes encodeLines(std::span<const Line> lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  fd::Bytes out;
  out.reserve(total);
  for (const auto& line : lines) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\n');
  }
  return out;
}

template <typename Line>
fd::Bytes truncateLines(std::span<const Line> lines, std::int64_t keeping, std::int64_t budget,
                        std::string_view label) {
  if (lines.empty()) return {};
  const auto n = static_cast<std::int64_t>(lines.size());
  if (keeping >= n) return encodeLines(lines);
  const std::int64_t k = std::max<std::int64_t>(keeping, 1);
  const std::int64_t head = (k + 1) / 2;
  const std::int64_t tail = std::max<std::int64_t>(std::min(n - head, k - head), 0);
  const std::int64_t removed = n - head - tail;
  std::vector<std::string_view> kept;
  kept.reserve(static_cast<std::size_t>(head + tail + 1));
  for (std::int64_t i = 0; i < head; ++i) kept.emplace_back(lines[static_cast<std::size_t>(i)]);
  const std::string marker = removed > 0 ? truncationMarker(removed, budget, label) : std::string();
  if (removed > 0) kept.emplace_back(marker);
  for (std::int64_t i = n - tail; i < n; ++i) kept.emplace_back(lines[static_cast<std::size_t>(i)]);
  return encodeLines(std::span<const std::string_view>(kept));
}

// ---------------------------------------------------------------------------
// Records

/// The fields that the local header and the central record share, from the
/// flags to the extra field length.
void writeSharedFields(fd::ByteWriter& w, std::string_view name, DOSTimestamp timestamp, std::uint32_t crc,
                       std::uint32_t compressed, std::uint32_t uncompressed) {
  w.u16le(nameFlags(name));
  w.u16le(8);  // deflate
  w.u16le(timestamp.time);
  w.u16le(timestamp.date);
  w.u32le(crc);
  w.u32le(compressed);
  w.u32le(uncompressed);
  w.u16le(static_cast<std::uint16_t>(name.size()));
  w.u16le(0);  // extra field length
}

void writeName(fd::ByteWriter& w, std::string_view name) {
  w.bytes(fd::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

void writeLocalHeader(fd::ByteWriter& w, std::string_view name, DOSTimestamp timestamp, std::uint32_t crc,
                      std::uint32_t compressed, std::uint32_t uncompressed) {
  w.u32le(localFileHeaderSignature);
  w.u16le(20);  // version needed to extract
  writeSharedFields(w, name, timestamp, crc, compressed, uncompressed);
  writeName(w, name);
}

void writeCentralRecord(fd::ByteWriter& w, std::string_view name, DOSTimestamp timestamp, std::uint32_t crc,
                        std::uint32_t compressed, std::uint32_t uncompressed, std::uint32_t localHeaderOffset) {
  w.u32le(centralDirectorySignature);
  w.u16le(20);  // version made by
  w.u16le(20);  // version needed to extract
  writeSharedFields(w, name, timestamp, crc, compressed, uncompressed);
  w.u16le(0);  // file comment length
  w.u16le(0);  // disk number start
  w.u16le(0);  // internal attributes
  w.u32le(0);  // external attributes
  w.u32le(localHeaderOffset);
  writeName(w, name);
}

/// The checks made before anything of an entry is compressed.
void checkEntryBeforeCompressing(std::string_view name, std::uint64_t uncompressedSize) {
  if (uncompressedSize > largestField32 || name.size() > largestNameLength) throw LogArchiveError::sizeOverflow();
}

/// One entry as it goes into the archive, its data already compressed.
struct LaidEntry {
  std::string_view name;
  std::uint32_t checksum;
  fd::ByteView compressed;
  std::uint64_t uncompressedSize;
};

/// Local files in order, then the central directory and the end record, laid
/// into one buffer of the exact size. Raises sizeOverflow where a field
/// would not hold its value.
fd::Bytes assemble(std::span<const LaidEntry> entries, DOSTimestamp timestamp) {
  if (entries.size() > largestEntryCount) throw LogArchiveError::sizeOverflow();
  std::uint64_t offset = 0;
  std::uint64_t directory = 0;
  for (const auto& entry : entries) {
    if (offset > largestField32 || entry.compressed.size() > largestField32) throw LogArchiveError::sizeOverflow();
    checkEntryBeforeCompressing(entry.name, entry.uncompressedSize);
    offset += localFileHeaderSize + entry.name.size() + entry.compressed.size();
    directory += centralDirectoryHeaderSize + entry.name.size();
  }
  if (offset > largestField32 || directory > largestField32) throw LogArchiveError::sizeOverflow();
  fd::ByteWriter w;
  w.reserve(offset + directory + endOfCentralDirectorySize);
  std::vector<std::uint32_t> offsets;
  offsets.reserve(entries.size());
  for (const auto& entry : entries) {
    offsets.push_back(static_cast<std::uint32_t>(w.size()));
    writeLocalHeader(w, entry.name, timestamp, entry.checksum, static_cast<std::uint32_t>(entry.compressed.size()),
                     static_cast<std::uint32_t>(entry.uncompressedSize));
    w.bytes(entry.compressed);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    writeCentralRecord(w, entry.name, timestamp, entry.checksum, static_cast<std::uint32_t>(entry.compressed.size()),
                       static_cast<std::uint32_t>(entry.uncompressedSize), offsets[i]);
  }
  w.u32le(endOfCentralDirectorySignature);
  w.u16le(0);  // this disk
  w.u16le(0);  // disk of the central directory
  w.u16le(static_cast<std::uint16_t>(entries.size()));
  w.u16le(static_cast<std::uint16_t>(entries.size()));
  w.u32le(static_cast<std::uint32_t>(directory));
  w.u32le(static_cast<std::uint32_t>(offset));
  w.u16le(0);  // comment length
  return std::move(w).take();
}

// ---------------------------------------------------------------------------
// Fitting
//
// The archive's size is a sum: per entry a local header, the name and the
// compressed data, a central record and the name again, and the end record.
// So an entry's compressed size is computed once and kept while its data does
// not change, and a probe deflates only the candidate it tries; a deflate is
// cut short as soon as its output alone shows that the archive cannot fit.
// Every answer is the one that building and measuring the whole ZIP would
// give, so the cut points are the same.

/// What is known of one entry's compressed form.
struct Compression {
  std::optional<fd::Bytes> bytes;  // exact, when complete
  std::uint64_t atLeast = 2;       // a lower bound otherwise (raw deflate never writes fewer than 2 bytes)

  [[nodiscard]] std::uint64_t known() const { return bytes ? bytes->size() : atLeast; }
};

/// Data proposed for one entry during a search, with what is known of its
/// compression and, while a search probes it, a faster way to compress it
/// that gives the same bytes (given a limit, as `RawDeflater::deflate`).
struct Candidate {
  fd::Bytes data;
  Compression compression;
  std::function<std::optional<fd::Bytes>(std::uint64_t limit)> compress = {};
};

/// One entry while fitting. Its data is the caller's until it is replaced.
struct Slot {
  std::string name;
  std::string truncationLabel;
  bool canDrop = false;
  fd::ByteView data;
  std::shared_ptr<const fd::Bytes> owned;
  Compression compression;
};

class Fitter {
 public:
  explicit Fitter(std::int64_t budget) : budget_(budget) {}

  /// Adds an entry whose bytes stay alive and unchanged while the fitter works.
  void add(std::string name, fd::ByteView data, std::string truncationLabel, bool canDrop) {
    slots_.push_back(Slot{std::move(name), std::move(truncationLabel), canDrop, data, nullptr, {}});
  }

  [[nodiscard]] std::size_t count() const { return slots_.size(); }
  [[nodiscard]] const Slot& slot(std::size_t index) const { return slots_[index]; }

  /// Whether the ZIP of the current entries fits the budget.
  [[nodiscard]] bool fits() { return fits(0, nullptr); }

  /// Entry `index` shortened by the largest keep count that fits.
  [[nodiscard]] Candidate fittedEntry(std::size_t index) {
    const auto& slot = slots_[index];
    const auto unchanged = [&] { return Candidate{fd::Bytes(slot.data.begin(), slot.data.end()), slot.compression}; };
    // Bytes that are not valid UTF-8 are not text: never shortened. A NUL is
    // valid UTF-8, so a log with a stray one is still cut line by line.
    if (!fd::isValidUtf8(asText(slot.data))) return unchanged();
    const auto lines = splitLines(asText(slot.data));
    if (lines.empty()) return unchanged();
    const std::span<const std::string_view> view(lines);
    const auto n = static_cast<std::int64_t>(lines.size());
    // Every candidate starts with some of the lines as they are encoded in
    // full, so their compression shares that prefix's work: the search's
    // probes near the cut deflate only the marker and the tail they keep.
    const fd::Bytes encoded = encodeLines(view);
    std::vector<std::size_t> lineStarts;
    lineStarts.reserve(lines.size() + 1);
    lineStarts.push_back(0);
    for (const auto& line : lines) lineStarts.push_back(lineStarts.back() + line.size() + 1);
    SharedPrefixDeflater prefixes(encoded);
    std::int64_t low = 0;
    std::int64_t high = n;
    std::optional<Candidate> best;
    while (low <= high) {
      const std::int64_t mid = (low + high) / 2;
      Candidate candidate{truncateLines(view, mid, budget_, slot.truncationLabel), {}};
      const std::size_t shared =
          mid >= n ? encoded.size() : lineStarts[static_cast<std::size_t>((std::max<std::int64_t>(mid, 1) + 1) / 2)];
      candidate.compress = [&prefixes, &data = candidate.data, shared](std::uint64_t limit) {
        const fd::ByteView rest[] = {fd::ByteView(data).subspan(shared)};
        return prefixes.deflate(shared, rest, limit);
      };
      const bool fitted = fits(index, &candidate);
      candidate.compress = {};
      if (fitted) {
        best = std::move(candidate);
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    if (best) return std::move(*best);
    return Candidate{minimalLogData(budget_, slot.truncationLabel), {}};
  }

  void replace(std::size_t index, Candidate candidate) {
    auto& slot = slots_[index];
    slot.owned = std::make_shared<const fd::Bytes>(std::move(candidate.data));
    slot.data = *slot.owned;
    slot.compression = std::move(candidate.compression);
  }

  void remove(std::size_t index) { slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index)); }

  /// The ZIP of the current entries, all stamped with one moment.
  [[nodiscard]] fd::Bytes archive() {
    std::vector<std::uint32_t> checksums;
    for (auto& slot : slots_) {
      checkEntryBeforeCompressing(slot.name, slot.data.size());
      (void)exact(slot.compression, slot.data);
      checksums.push_back(crc32Checksum(slot.data));
    }
    std::vector<LaidEntry> laid;
    laid.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i)
      laid.push_back({slots_[i].name, checksums[i], *slots_[i].compression.bytes, slots_[i].data.size()});
    return assemble(laid, dosTimestamp(fd::Date::now()));
  }

 private:
  const fd::Bytes& exact(Compression& compression, fd::ByteView data) {
    if (!compression.bytes) compression.bytes = *deflater_.deflate(data);
    return *compression.bytes;
  }

  /// Whether the archive fits with entry `index` holding the candidate's data
  /// (no replacement without a candidate). Raises what building the archive
  /// would raise.
  bool fits(std::size_t index, Candidate* candidate) {
    struct Item {
      std::string_view name;
      fd::ByteView data;
      Compression* compression;
      Candidate* candidate = nullptr;
    };
    std::vector<Item> items;
    items.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (candidate && index == i)
        items.push_back({slots_[i].name, candidate->data, &candidate->compression, candidate});
      else items.push_back({slots_[i].name, slots_[i].data, &slots_[i].compression});
    }
    if (items.size() > largestEntryCount) throw LogArchiveError::sizeOverflow();
    std::uint64_t fixed = endOfCentralDirectorySize;
    std::uint64_t largest = endOfCentralDirectorySize;
    for (const auto& item : items) {
      checkEntryBeforeCompressing(item.name, item.data.size());
      fixed += localFileHeaderSize + centralDirectoryHeaderSize + 2 * item.name.size();
      largest += localFileHeaderSize + centralDirectoryHeaderSize + 2 * item.name.size() +
                 (item.compression->bytes ? item.compression->bytes->size() : deflater_.bound(item.data.size()));
    }
    if (budget_ < 0 && largest <= largestField32) return false;

    if (largest > largestField32) {
      // An archive this large might overflow its fields: measure exactly, in
      // the order in which building it would find the fault.
      std::uint64_t offset = 0;
      std::uint64_t directory = 0;
      for (const auto& item : items) {
        if (offset > largestField32) throw LogArchiveError::sizeOverflow();
        const auto size = exact(*item.compression, item.data).size();
        if (size > largestField32) throw LogArchiveError::sizeOverflow();
        offset += localFileHeaderSize + item.name.size() + size;
        directory += centralDirectoryHeaderSize + item.name.size();
      }
      if (offset > largestField32 || directory > largestField32) throw LogArchiveError::sizeOverflow();
      return offset + directory + endOfCentralDirectorySize <= static_cast<std::uint64_t>(budget_);
    }

    // Nothing can overflow: add up what is known, and compress only as far as
    // the answer needs.
    const auto limit = static_cast<std::uint64_t>(budget_);
    std::uint64_t total = fixed;
    for (const auto& item : items) total += item.compression->known();
    if (total > limit) return false;
    for (const auto& item : items) {
      auto& compression = *item.compression;
      if (compression.bytes) continue;
      const std::uint64_t others = total - compression.atLeast;
      const std::uint64_t room = limit - others;  // total <= limit, so others <= limit
      const bool faster = item.candidate && item.candidate->compress;
      if (auto bytes = faster ? item.candidate->compress(room) : deflater_.deflate(item.data, room)) {
        compression.bytes = std::move(bytes);
      } else {
        compression.atLeast = std::max(compression.atLeast, room + 1);
      }
      total = others + compression.known();
      if (total > limit) return false;
    }
    return true;
  }

  std::vector<Slot> slots_;
  std::int64_t budget_;
  RawDeflater deflater_;
};

/// Fits the fitter's entries (see fittedArchiveData) and returns the ZIP.
fd::Bytes fitArchive(Fitter& fitter, std::int64_t budget) {
  if (fitter.fits()) return fitter.archive();
  for (std::size_t k = fitter.count(); k-- > 0;) {
    fitter.replace(k, fitter.fittedEntry(k));
    if (fitter.fits()) return fitter.archive();
    if (fitter.slot(k).canDrop) {
      fitter.remove(k);
      if (fitter.fits()) return fitter.archive();
    }
  }
  if (fitter.count() == 0) return fitter.archive();
  fitter.replace(0, Candidate{minimalLogData(budget, fitter.slot(0).truncationLabel), {}});
  return fitter.archive();
}

bool isValidArchiveFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> logLines(fd::ByteView text) {
  const auto views = splitLines(asText(text));
  return {views.begin(), views.end()};
}

fd::Bytes encodedLogData(std::span<const std::string> lines) { return encodeLines(lines); }

fd::Bytes truncatedLogData(std::span<const std::string> lines, std::int64_t keeping, std::int64_t budget,
                           std::string_view label) {
  return truncateLines(lines, keeping, budget, label);
}

std::string truncationMarker(std::int64_t removedLineCount, std::int64_t budget, std::string_view label) {
  const std::string size = fd::fileByteCountString(budget);
  if (removedLineCount >= 1) {
    return "... " + std::string(label) + " support export trimmed " + std::to_string(removedLineCount) +
           " middle log lines to stay under " + size + " compressed ...";
  }
  return "... " + std::string(label) + " support export was reduced to fit within " + size + " compressed ...";
}

fd::Bytes minimalLogData(std::int64_t budget, std::string_view label) {
  auto bytes = fd::utf8Bytes(truncationMarker(0, budget, label));
  bytes.push_back('\n');
  return bytes;
}

fd::Bytes deflatedData(fd::ByteView data) {
  detail::RawDeflater deflater;
  return *deflater.deflate(data);
}

std::uint32_t crc32Checksum(fd::ByteView data) { return fd::crc32(data); }

DOSTimestamp dosTimestamp(const fd::Date& date) {
  const auto fields = fd::localCalendarComponents(date);
  int year = fields ? fields->year : 1980;
  int month = fields ? fields->month : 1;
  int day = fields ? fields->day : 1;
  int hour = fields ? fields->hour : 0;
  int minute = fields ? fields->minute : 0;
  int second = fields ? fields->second : 0;
  if (year >= 2108) {
    // The date field's seven year bits end with 2107.
    year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  if (year < 1980) year = 1980;
  if (month < 1) month = 1;
  if (day < 1) day = 1;
  hour = std::max(hour, 0);
  minute = std::max(minute, 0);
  second = std::max(second, 0);
  return {static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2),
          static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day)};
}

ZIPLocalFileRecord localFileRecord(fd::ByteView data, std::string_view entryName) {
  checkEntryBeforeCompressing(entryName, data.size());
  const auto compressed = deflatedData(data);
  if (compressed.size() > largestField32) throw LogArchiveError::sizeOverflow();
  ZIPLocalFileRecord record;
  record.entryNameData = fd::utf8Bytes(entryName);
  record.checksum = crc32Checksum(data);
  record.compressedSize = static_cast<std::uint32_t>(compressed.size());
  record.uncompressedSize = static_cast<std::uint32_t>(data.size());
  record.timestamp = dosTimestamp(fd::Date::now());
  fd::ByteWriter w;
  w.reserve(localFileHeaderSize + entryName.size() + compressed.size());
  writeLocalHeader(w, entryName, record.timestamp, record.checksum, record.compressedSize, record.uncompressedSize);
  w.bytes(compressed);
  record.localFile = std::move(w).take();
  return record;
}

fd::Bytes centralDirectoryEntry(const ZIPLocalFileRecord& record, std::uint32_t localHeaderOffset) {
  if (record.entryNameData.size() > largestNameLength) throw LogArchiveError::sizeOverflow();
  fd::ByteWriter w;
  writeCentralRecord(w, asText(record.entryNameData), record.timestamp, record.checksum, record.compressedSize,
                     record.uncompressedSize, localHeaderOffset);
  return std::move(w).take();
}

fd::Bytes zipArchiveData(std::span<const ZIPEntryView> entries) {
  if (entries.size() > largestEntryCount) throw LogArchiveError::sizeOverflow();
  RawDeflater deflater;
  std::vector<fd::Bytes> compressed;
  std::vector<LaidEntry> laid;
  compressed.reserve(entries.size());
  laid.reserve(entries.size());
  for (const auto& entry : entries) {
    checkEntryBeforeCompressing(entry.name, entry.data.size());
    compressed.push_back(*deflater.deflate(entry.data));
    laid.push_back({entry.name, crc32Checksum(entry.data), compressed.back(), entry.data.size()});
  }
  return assemble(laid, dosTimestamp(fd::Date::now()));
}

fd::Bytes zipArchiveData(fd::ByteView data, std::string_view entryName) {
  const ZIPEntryView entry{entryName, data};
  return zipArchiveData(std::span<const ZIPEntryView>(&entry, 1));
}

fd::Bytes fittedEntryData(std::size_t index, const std::vector<ArchiveEntry>& entries, std::int64_t budget) {
  Fitter fitter(budget);
  for (const auto& e : entries) fitter.add(e.name, e.data, e.truncationLabel, e.canDrop);
  return fitter.fittedEntry(index).data;
}

fd::Bytes fittedArchiveData(std::vector<ArchiveEntry> entries, std::int64_t budget) {
  Fitter fitter(budget);
  for (const auto& e : entries) fitter.add(e.name, e.data, e.truncationLabel, e.canDrop);
  return fitArchive(fitter, budget);
}

fd::Bytes fittedLogData(fd::ByteView log, std::string_view filename, std::int64_t budget,
                        std::string_view label) {
  Fitter fitter(budget);
  fitter.add(std::string(filename) + ".log", log, std::string(label), false);
  if (fitter.fits()) return fd::Bytes(log.begin(), log.end());
  return fitter.fittedEntry(0).data;
}

std::filesystem::path exportArchive(fd::ByteView log, std::string_view filename, std::int64_t budget,
                                    std::string_view truncationLabel, const std::optional<std::string>& primaryEntryName,
                                    const std::optional<std::string>& diagnosticsSummary,
                                    std::string_view diagnosticsSummaryEntryName,
                                    std::vector<TavrinLogArchiveEntry> additionalEntries) {
  if (!isValidArchiveFileName(filename)) throw LogArchiveError::invalidFileName();
  const auto target = std::filesystem::temp_directory_path() / (std::string(filename) + ".zip");
  fd::removeFile(target);

  Fitter fitter(budget);
  fitter.add(primaryEntryName.value_or(std::string(filename) + ".log"), log, std::string(truncationLabel), false);
  fd::Bytes summary;
  if (diagnosticsSummary) {
    const auto trimmed = fd::trimmingWhitespaceAndNewlines(*diagnosticsSummary);
    if (!trimmed.empty()) {
      summary = fd::utf8Bytes(trimmed);
      summary.push_back('\n');
      fitter.add(std::string(diagnosticsSummaryEntryName), summary, "Diagnostics summary", false);
    }
  }
  for (const auto& attachment : additionalEntries) fitter.add(attachment.name, attachment.data, attachment.name, true);

  const auto archive = fitArchive(fitter, budget);
  fd::writeFileAtomically(target, archive, 0600);
  return target;
}

}  // namespace TavrinLogArchiver

}  // namespace tavrin::diagnostics
