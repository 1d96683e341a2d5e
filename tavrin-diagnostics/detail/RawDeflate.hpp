// Raw deflate (no zlib header, no Adler-32) with the archive's fixed
// parameters: zlib's default level, window bits -15, memory level 9, the
// default strategy. The whole input goes to the stream at once, so the bytes
// are zlib's output for these parameters however the output is collected.
// One object keeps its stream between calls (reset, not rebuilt).
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace tavrin::diagnostics::detail
