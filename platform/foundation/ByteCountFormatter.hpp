// A byte count as people read file sizes: decimal units (1 KB = 1,000 bytes),
// whole kilobytes, megabytes to one decimal, larger units to two, trailing
// zeros dropped, and "Zero KB" for nothing at all.
//
//   fileByteCountString(0);           // "Zero KB"
//   fileByteCountString(999);         // "999 bytes"
//   fileByteCountString(26'214'400);  // "26.2 MB"
#pragma once

#include <cstdint>
#include <string>

namespace platform::foundation {

/// The file-size text of a byte count; a negative count is written with a leading "-".
[[nodiscard]] std::string fileByteCountString(std::int64_t byteCount);

}  // namespace platform::foundation
