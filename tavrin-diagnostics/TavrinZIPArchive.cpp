#include "tavrin-diagnostics/TavrinZIPArchive.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/foundation/Crc32.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/Utf8.hpp"
#include "tavrin-diagnostics/TavrinLogArchiver.hpp"
#include "tavrin-diagnostics/detail/ErrorText.hpp"
#include "tavrin-diagnostics/detail/ZipLayout.hpp"

namespace tavrin::diagnostics {

namespace fd = platform::foundation;
using ZipError = TavrinZIPArchiveError;

TavrinZIPArchiveError::TavrinZIPArchiveError(Kind kind)
    : platform::foundation::Error(detail::genericErrorDescription(typeNameText, static_cast<int>(kind)), typeNameText,
                                  static_cast<std::int64_t>(kind), typeNameText),
      kind_(kind) {}

ZipError ZipError::unsupportedCompressionMethod(std::uint16_t method) {
  ZipError error(Kind::unsupportedCompressionMethod);
  error.method_ = method;
  return error;
}
ZipError ZipError::decompressionFailed(std::int32_t zlibStatus) {
  ZipError error(Kind::decompressionFailed);
  error.zlibStatus_ = zlibStatus;
  return error;
}
ZipError ZipError::decompressedSizeMismatch(std::int64_t expected, std::int64_t actual) {
  ZipError error(Kind::decompressedSizeMismatch);
  error.expected_ = expected;
  error.actual_ = actual;
  return error;
}
ZipError ZipError::invalidArchive() { return ZipError(Kind::invalidArchive); }
ZipError ZipError::invalidEntryName() { return ZipError(Kind::invalidEntryName); }
ZipError ZipError::resourceLimitExceeded() { return ZipError(Kind::resourceLimitExceeded); }
ZipError ZipError::encryptedEntryUnsupported() { return ZipError(Kind::encryptedEntryUnsupported); }

namespace TavrinZIPArchive {
namespace {

using namespace detail;

void requireNonNegative(const TavrinZIPArchiveLimits& limits) {
  if (limits.maximumArchiveBytes < 0 || limits.maximumEntryCount < 0 || limits.maximumEntryBytes < 0 ||
      limits.maximumExpandedBytes < 0)
    throw ZipError::resourceLimitExceeded();
}

/// Little-endian reads at 64-bit positions; anything past the end is invalidArchive.
class Reader {
 public:
  explicit Reader(fd::ByteView bytes) : bytes_(bytes) {}
  [[nodiscard]] std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

  [[nodiscard]] std::uint16_t u16(std::int64_t at) const {
    need(at, 2);
    const auto* p = bytes_.data() + at;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  [[nodiscard]] std::uint32_t u32(std::int64_t at) const {
    need(at, 4);
    const auto* p = bytes_.data() + at;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  [[nodiscard]] fd::ByteView span(std::int64_t at, std::int64_t length) const {
    need(at, length);
    return bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  }

 private:
  void need(std::int64_t at, std::int64_t length) const {
    if (at < 0 || length < 0 || at > size() || length > size() - at) throw ZipError::invalidArchive();
  }
  fd::ByteView bytes_;
};

bool isValidWrittenName(std::string_view name) {
  return !name.empty() && name.size() <= largestNameLength && fd::isValidUtf8(name) && isRelativeEntryPath(name);
}

}  // namespace

fd::Bytes archiveData(const std::vector<TavrinZIPArchiveEntry>& entries, const TavrinZIPArchiveLimits& limits) {
  requireNonNegative(limits);
  if (entries.size() > static_cast<std::uint64_t>(limits.maximumEntryCount)) throw ZipError::resourceLimitExceeded();
  std::uint64_t expanded = 0;
  for (const auto& entry : entries) {
    if (!isValidWrittenName(entry.name)) throw ZipError::invalidEntryName();
    if (entry.data.size() > static_cast<std::uint64_t>(limits.maximumEntryBytes)) throw ZipError::resourceLimitExceeded();
    expanded += entry.data.size();
    if (expanded < entry.data.size() || expanded > static_cast<std::uint64_t>(limits.maximumExpandedBytes))
      throw ZipError::resourceLimitExceeded();
  }
  std::vector<TavrinLogArchiver::ZIPEntryView> views;
  views.reserve(entries.size());
  for (const auto& entry : entries) views.push_back({entry.name, entry.data});
  auto archive = TavrinLogArchiver::zipArchiveData(views);
  if (archive.size() > static_cast<std::uint64_t>(limits.maximumArchiveBytes)) throw ZipError::resourceLimitExceeded();
  return archive;
}

void write(const std::vector<TavrinZIPArchiveEntry>& entries, const std::filesystem::path& location,
           const TavrinZIPArchiveLimits& limits) {
  const auto archive = archiveData(entries, limits);
  fd::writeFileAtomically(location, archive);
}

std::int64_t endOfCentralDirectoryOffset(fd::ByteView archive) {
  const Reader reader(archive);
  const std::int64_t length = reader.size();
  if (length < static_cast<std::int64_t>(endOfCentralDirectorySize)) throw ZipError::invalidArchive();
  const std::int64_t lowest = std::max<std::int64_t>(0, length - 65'557);
  for (std::int64_t position = length - 22; position >= lowest; --position) {
    if (reader.u32(position) == endOfCentralDirectorySignature) return position;
  }
  throw ZipError::invalidArchive();
}

TavrinCentralDirectoryRecord centralDirectoryRecord(fd::ByteView archive, std::int64_t p) {
  const Reader reader(archive);
  if (reader.u32(p) != centralDirectorySignature) throw ZipError::invalidArchive();
  TavrinCentralDirectoryRecord record;
  record.flags = reader.u16(p + 8);
  if (record.flags & 0x0001) throw ZipError::encryptedEntryUnsupported();
  record.compressionMethod = reader.u16(p + 10);
  if ((record.compressionMethod & ~0x0008) != 0) throw ZipError::unsupportedCompressionMethod(record.compressionMethod);
  record.checksum = reader.u32(p + 16);
  const std::uint32_t compressed = reader.u32(p + 20);
  const std::uint32_t uncompressed = reader.u32(p + 24);
  record.compressedSize = compressed;
  record.uncompressedSize = uncompressed;
  if (record.compressionMethod == 0 && compressed != uncompressed) throw ZipError::invalidArchive();
  const std::int64_t nameLength = reader.u16(p + 28);
  const std::int64_t extraLength = reader.u16(p + 30);
  const std::int64_t commentLength = reader.u16(p + 32);
  const std::uint32_t localOffset = reader.u32(p + 42);
  record.localHeaderOffset = localOffset;
  record.nextOffset = p + 46 + nameLength + extraLength + commentLength;
  if (record.nextOffset > reader.size()) throw ZipError::invalidArchive();
  const auto nameBytes = reader.span(p + 46, nameLength);
  record.name.assign(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
  if (record.name.empty() || !fd::isValidUtf8(record.name) || !isRelativeEntryPath(record.name))
    throw ZipError::invalidEntryName();
  return record;
}

fd::Bytes inflatedData(fd::ByteView data, std::int64_t expectedSize) {
  if (expectedSize < 0 || static_cast<std::uint64_t>(expectedSize) > std::numeric_limits<uInt>::max() ||
      data.size() > std::numeric_limits<uInt>::max())
    throw ZipError::invalidArchive();
  z_stream stream{};
  int status = inflateInit2(&stream, -15);
  if (status != Z_OK) throw ZipError::decompressionFailed(status);
  fd::Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(expectedSize, 1)));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  status = inflate(&stream, Z_FINISH);
  const auto produced = static_cast<std::int64_t>(out.size() - stream.avail_out);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw ZipError::decompressionFailed(status);
  if (produced != expectedSize) throw ZipError::decompressedSizeMismatch(expectedSize, produced);
  out.resize(static_cast<std::size_t>(expectedSize));
  return out;
}

fd::Bytes entryData(fd::ByteView archive, const TavrinCentralDirectoryRecord& record) {
  const Reader reader(archive);
  const std::int64_t q = record.localHeaderOffset;
  if (reader.u32(q) != localFileHeaderSignature) throw ZipError::invalidArchive();
  if (reader.u16(q + 6) != record.flags || reader.u16(q + 8) != record.compressionMethod) throw ZipError::invalidArchive();
  const std::int64_t nameLength = reader.u16(q + 26);
  const std::int64_t extraLength = reader.u16(q + 28);
  const std::int64_t start = q + 30 + nameLength + extraLength;
  const auto data = reader.span(start, record.compressedSize);
  const auto localName = reader.span(q + 30, nameLength);
  if (!std::equal(localName.begin(), localName.end(), record.name.begin(), record.name.end(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
    throw ZipError::invalidArchive();
  fd::Bytes result = record.compressionMethod == 8 ? inflatedData(data, record.uncompressedSize)
                                                   : fd::Bytes(data.begin(), data.end());
  if (static_cast<std::int64_t>(result.size()) != record.uncompressedSize)
    throw ZipError::decompressedSizeMismatch(record.uncompressedSize, static_cast<std::int64_t>(result.size()));
  if (fd::crc32(result) != record.checksum) throw ZipError::invalidArchive();
  return result;
}

std::vector<TavrinZIPArchiveEntry> readEntries(fd::ByteView archive, const TavrinZIPArchiveLimits& limits) {
  requireNonNegative(limits);
  if (archive.size() > static_cast<std::uint64_t>(limits.maximumArchiveBytes)) throw ZipError::resourceLimitExceeded();
  const Reader reader(archive);
  const std::int64_t end = endOfCentralDirectoryOffset(archive);
  if (reader.u16(end + 4) != 0 || reader.u16(end + 6) != 0) throw ZipError::invalidArchive();
  const std::uint16_t onThisDisk = reader.u16(end + 8);
  const std::uint16_t total = reader.u16(end + 10);
  if (onThisDisk != total) throw ZipError::invalidArchive();
  const std::uint32_t directorySize = reader.u32(end + 12);
  const std::uint32_t directoryOffset = reader.u32(end + 16);
  // A count of 0xFFFF or a size or offset of 0xFFFFFFFF stands for a ZIP64
  // record, which is not read. Each marker is refused after the limit checks
  // made on the same field, so an archive over a limit is reported as such.
  if (total > limits.maximumEntryCount) throw ZipError::resourceLimitExceeded();
  if (total == zip64Marker16 || directorySize == zip64Marker32 || directoryOffset == zip64Marker32)
    throw ZipError::invalidArchive();
  if (static_cast<std::int64_t>(directorySize) + static_cast<std::int64_t>(directoryOffset) != end)
    throw ZipError::invalidArchive();

  std::vector<TavrinCentralDirectoryRecord> records;
  records.reserve(total);
  std::int64_t position = directoryOffset;
  std::int64_t expanded = 0;
  for (std::uint16_t i = 0; i < total; ++i) {
    auto record = centralDirectoryRecord(archive, position);
    if (record.nextOffset > end) throw ZipError::invalidArchive();
    if (record.uncompressedSize > limits.maximumEntryBytes) throw ZipError::resourceLimitExceeded();
    // Both terms are below 2^32 * 2^16, far from overflowing.
    expanded += record.uncompressedSize;
    if (expanded > limits.maximumExpandedBytes) throw ZipError::resourceLimitExceeded();
    if (record.compressedSize == zip64Marker32 || record.uncompressedSize == zip64Marker32 ||
        record.localHeaderOffset == zip64Marker32)
      throw ZipError::invalidArchive();
    position = record.nextOffset;
    records.push_back(std::move(record));
  }
  if (position != end) throw ZipError::invalidArchive();

  std::vector<TavrinZIPArchiveEntry> entries;
  entries.reserve(records.size());
  for (const auto& record : records) {
    if (record.name.back() == '/') continue;
    auto data = entryData(archive, record);
    entries.emplace_back(record.name, std::move(data));
  }
  return entries;
}

std::vector<TavrinZIPArchiveEntry> readEntries(const std::filesystem::path& location,
                                               const TavrinZIPArchiveLimits& limits) {
  requireNonNegative(limits);
  auto bytes = fd::readRegularFile(location, static_cast<std::size_t>(limits.maximumArchiveBytes));
  if (!bytes) throw ZipError::resourceLimitExceeded();
  return readEntries(*bytes, limits);
}

}  // namespace TavrinZIPArchive

}  // namespace tavrin::diagnostics
