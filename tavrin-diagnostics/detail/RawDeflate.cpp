#include "tavrin-diagnostics/detail/RawDeflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "tavrin-diagnostics/LogArchiveError.hpp"

namespace tavrin::diagnostics::detail {

namespace fd = platform::foundation;

namespace {
constexpr std::size_t chunkSize = 65536;
}

RawDeflater::RawDeflater() : stream_(new z_stream{}) {
  const int status = deflateInit2(stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    delete stream_;
    throw LogArchiveError::compressionFailed(status);
  }
}

RawDeflater::~RawDeflater() {
  deflateEnd(stream_);
  delete stream_;
}

std::uint64_t RawDeflater::bound(std::uint64_t length) const {
  // zlib's bound takes a uLong; ours are far below its range, but saturate anyway.
  if (length > std::numeric_limits<uLong>::max() / 2) return std::numeric_limits<std::uint64_t>::max();
  return deflateBound(stream_, static_cast<uLong>(length));
}

std::optional<fd::Bytes> RawDeflater::deflate(fd::ByteView input, std::optional<std::uint64_t> limit) {
  // zlib counts input in uInt; archive entries never come near it (their sizes are checked first).
  if (input.size() > std::numeric_limits<uInt>::max()) throw LogArchiveError::sizeOverflow();
  struct Reset {
    z_stream* stream;
    ~Reset() { deflateReset(stream); }
  } reset{stream_};
  stream_->next_in = const_cast<Bytef*>(input.data());
  stream_->avail_in = static_cast<uInt>(input.size());
  if (scratch_.size() < chunkSize) scratch_.resize(chunkSize);
  std::size_t used = 0;
  for (;;) {
    if (used == scratch_.size()) scratch_.resize(scratch_.size() * 2);
    // At most one chunk per call, so that a limit is noticed soon after it is passed.
    const std::size_t room = std::min(scratch_.size() - used, chunkSize);
    stream_->next_out = scratch_.data() + used;
    stream_->avail_out = static_cast<uInt>(room);
    const int status = ::deflate(stream_, Z_FINISH);
    if (status != Z_OK && status != Z_STREAM_END) throw LogArchiveError::compressionFailed(status);
    used += room - stream_->avail_out;
    if (status == Z_STREAM_END) break;
    if (limit && used > *limit) return std::nullopt;
  }
  return fd::Bytes(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace tavrin::diagnostics::detail
