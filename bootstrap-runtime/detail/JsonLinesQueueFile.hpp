// The shared mechanics of the daemon's two queue files: one JSON record a
// line, oldest first, bounded in lines and bytes, every change a locked
// read-trim-replace of the whole file. Lines already in a file are carried
// over byte for byte; they are never decoded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"

namespace tavrin::bootstrap_runtime::detail {

struct QueueLimits {
  std::size_t maxEntries = 0;
  std::size_t maxFileBytes = 0;
};

/// The largest queue file that is read back. The daemon never writes more
/// than its limits; a bigger file was written by someone else and counts as
/// unreadable, so it is left as it is.
inline constexpr std::size_t maxQueueReadBytes = 16u << 20;

/// A queue file that exists but could not be read back; the description is
/// the underlying error's. The file was left as it was.
class QueueFileUnreadable : public platform::foundation::Error {
 public:
  explicit QueueFileUnreadable(const platform::foundation::Error& cause);
};

/// Splits at every line feed and drops the empty pieces.
[[nodiscard]] std::vector<platform::foundation::Bytes> splitQueueLines(platform::foundation::ByteView content);
/// Drops lines from the front: first down to maxEntries, then while the lines
/// and one line feed each exceed maxFileBytes.
void trimQueueLines(std::vector<platform::foundation::Bytes>& lines, QueueLimits limits);
/// Every line followed by one line feed, in one buffer reserved at its final size.
[[nodiscard]] platform::foundation::Bytes joinQueueLines(const std::vector<platform::foundation::Bytes>& lines);

/// Appends `line` as the newest record of the file at `path`, under the
/// advisory lock on "<path>.lock" that the host application can share. A
/// missing file counts as empty; a file that exists but cannot be read (or is
/// over maxQueueReadBytes) throws QueueFileUnreadable and is not replaced. The
/// write is atomic; a failure to lock or write throws PosixError and leaves
/// the old file.
void appendQueueLine(const std::filesystem::path& path, platform::foundation::ByteView line, QueueLimits limits);

}  // namespace tavrin::bootstrap_runtime::detail
