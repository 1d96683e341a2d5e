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

z_stream* newStream() {
  auto* stream = new z_stream{};
  const int status = deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    delete stream;
    throw LogArchiveError::compressionFailed(status);
  }
  return stream;
}

void endStream(z_stream* stream) {
  deflateEnd(stream);
  delete stream;
}

z_stream* copyOf(z_stream* source) {
  auto* stream = new z_stream{};
  const int status = deflateCopy(stream, source);
  if (status != Z_OK) {
    delete stream;
    throw LogArchiveError::compressionFailed(status);
  }
  return stream;
}

struct OwnedStream {
  z_stream* stream;
  ~OwnedStream() {
    if (stream) endStream(stream);
  }
};

/// Feeds `input` to the stream, appending what comes out to `out` from
/// `used` on; gives the new count, or none once it passes `limit`.
std::optional<std::size_t> feed(z_stream* stream, fd::ByteView input, int flush, std::vector<std::uint8_t>& out,
                                std::size_t used, const std::optional<std::uint64_t>& limit) {
  if (input.size() > std::numeric_limits<uInt>::max()) throw LogArchiveError::sizeOverflow();
  stream->next_in = const_cast<Bytef*>(input.data());
  stream->avail_in = static_cast<uInt>(input.size());
  if (out.size() < used + chunkSize) out.resize(std::max(out.size() * 2, used + chunkSize));
  for (;;) {
    if (out.size() - used < chunkSize) out.resize(std::max(out.size() * 2, used + chunkSize));
    stream->next_out = out.data() + used;
    stream->avail_out = static_cast<uInt>(chunkSize);
    const int status = ::deflate(stream, flush);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      throw LogArchiveError::compressionFailed(status);
    used += chunkSize - stream->avail_out;
    if (limit && used > *limit) return std::nullopt;
    if (status == Z_STREAM_END) return used;
    // Without a flush, zlib is done with its input once it leaves room unused.
    if (flush == Z_NO_FLUSH && stream->avail_in == 0 && stream->avail_out != 0) return used;
  }
}
}  // namespace

RawDeflater::RawDeflater() : stream_(newStream()) {}

RawDeflater::~RawDeflater() { endStream(stream_); }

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

SharedPrefixDeflater::SharedPrefixDeflater(fd::ByteView text) : text_(text) {
  snapshots_.push_back({0, newStream(), 0});
}

SharedPrefixDeflater::~SharedPrefixDeflater() {
  for (auto& snapshot : snapshots_) endStream(snapshot.stream);
}

const SharedPrefixDeflater::Snapshot& SharedPrefixDeflater::snapshotAt(std::size_t position) {
  auto next = std::upper_bound(snapshots_.begin(), snapshots_.end(), position,
                               [](std::size_t p, const Snapshot& s) { return p < s.position; });
  const Snapshot& nearest = *std::prev(next);
  if (nearest.position == position) return nearest;
  OwnedStream advanced{copyOf(nearest.stream)};
  const auto input = text_.subspan(nearest.position, position - nearest.position);
  std::size_t length;
  if (next == snapshots_.end()) {
    // Past every prefix seen: its output extends the furthest one's.
    length = *feed(advanced.stream, input, Z_NO_FLUSH, output_, output_.size(), std::nullopt);
    output_.resize(length);
  } else {
    // Inside a known prefix: its output is already the start of `output_`.
    length = nearest.outputLength + *feed(advanced.stream, input, Z_NO_FLUSH, scratch_, 0, std::nullopt);
  }
  const auto index = static_cast<std::size_t>(next - snapshots_.begin());
  snapshots_.insert(next, Snapshot{position, advanced.stream, length});
  advanced.stream = nullptr;
  return snapshots_[index];
}

std::optional<fd::Bytes> SharedPrefixDeflater::deflate(std::size_t prefix, std::span<const fd::ByteView> rest,
                                                       std::optional<std::uint64_t> limit) {
  if (prefix > text_.size()) prefix = text_.size();
  const Snapshot& start = snapshotAt(prefix);
  const std::size_t head = start.outputLength;
  if (limit && head > *limit) return std::nullopt;
  OwnedStream probe{copyOf(start.stream)};
  const std::optional<std::uint64_t> room = limit ? std::optional<std::uint64_t>(*limit - head) : std::nullopt;
  std::size_t used = 0;
  for (const auto piece : rest) {
    const auto fed = feed(probe.stream, piece, Z_NO_FLUSH, scratch_, used, room);
    if (!fed) return std::nullopt;
    used = *fed;
  }
  const auto finished = feed(probe.stream, {}, Z_FINISH, scratch_, used, room);
  if (!finished) return std::nullopt;
  fd::Bytes bytes;
  bytes.reserve(head + *finished);
  bytes.insert(bytes.end(), output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(head));
  bytes.insert(bytes.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*finished));
  return bytes;
}

}  // namespace tavrin::diagnostics::detail
