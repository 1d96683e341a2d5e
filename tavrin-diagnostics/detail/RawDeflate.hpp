// Raw deflate (no zlib header, no Adler-32) with the archive's fixed
// parameters: zlib's default level, window bits -15, memory level 9, the
// default strategy. The whole input goes to the stream at once, so the bytes
// are zlib's output for these parameters however the output is collected.
// One object keeps its stream between calls (reset, not rebuilt).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/foundation/Bytes.hpp"

struct z_stream_s;

namespace tavrin::diagnostics::detail {

class RawDeflater {
 public:
  /// Throws LogArchiveError::compressionFailed when zlib refuses the set-up.
  RawDeflater();
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  /// The compressed bytes of `input`. With a limit, gives no value as soon as
  /// more than `limit` bytes have come out (the rest is not compressed).
  /// Throws LogArchiveError::compressionFailed with zlib's status.
  [[nodiscard]] std::optional<platform::foundation::Bytes> deflate(
      platform::foundation::ByteView input, std::optional<std::uint64_t> limit = std::nullopt);

  /// The most bytes that deflating `length` input bytes can produce.
  [[nodiscard]] std::uint64_t bound(std::uint64_t length) const;

 private:
  z_stream_s* stream_;
  /// Output is gathered here and copied out at its exact size, so a series of
  /// deflates touches fresh memory only for what it keeps.
  std::vector<std::uint8_t> scratch_;
};

/// Raw deflate, with the same parameters, of texts that begin with a prefix
/// of one fixed text: each begins with `text[0, prefix)` and goes on with
/// pieces of its own. The stream's state after a prefix is kept and copied for
/// every text that starts with it, so a series of such texts compresses each
/// shared prefix once. The bytes are exactly those `RawDeflater` gives for the
/// whole text: input given in pieces without a flush leaves zlib's output as
/// it would be for the same input at once.
///
/// One state is kept per prefix length asked for (a few hundred KiB each), so
/// this suits a search that tries a few dozen prefixes, not more.
class SharedPrefixDeflater {
 public:
  /// `text` stays alive and unchanged for the deflater's life.
  explicit SharedPrefixDeflater(platform::foundation::ByteView text);
  ~SharedPrefixDeflater();
  SharedPrefixDeflater(const SharedPrefixDeflater&) = delete;
  SharedPrefixDeflater& operator=(const SharedPrefixDeflater&) = delete;

  /// The compressed bytes of `text[0, prefix)` followed by `rest`. With a
  /// limit, gives no value as soon as more than `limit` bytes have come out.
  /// Throws LogArchiveError::compressionFailed with zlib's status.
  [[nodiscard]] std::optional<platform::foundation::Bytes> deflate(std::size_t prefix,
                                                                   std::span<const platform::foundation::ByteView> rest,
                                                                   std::optional<std::uint64_t> limit = std::nullopt);

 private:
  struct Snapshot {
    std::size_t position;
    z_stream_s* stream;
    std::size_t outputLength;  // bytes out after text[0, position)
  };
  const Snapshot& snapshotAt(std::size_t position);

  platform::foundation::ByteView text_;
  std::vector<Snapshot> snapshots_;  // sorted by position; the first is at 0
  /// What the furthest snapshot's prefix has given out so far; every nearer
  /// prefix's output is the start of it.
  std::vector<std::uint8_t> output_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace tavrin::diagnostics::detail
