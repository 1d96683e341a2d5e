// Feeds arbitrary bytes to the ZIP reader of the support archive. Every input
// must either read into entries within the limits, whose names are plain
// relative paths and which write and read back to the same entries, or fail
// with the reader's own error. The limits are small so that a run stays fast
// and bounded in memory.
// links: fuzz_tavrin_diagnostics
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tavrin-diagnostics/TavrinZIPArchive.hpp"

using namespace tavrin::diagnostics;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TavrinZIPArchiveLimits limits{1 << 20, 64, 1 << 20, 4 << 20};
  try {
    const auto entries = TavrinZIPArchive::readEntries(platform::foundation::ByteView(data, size), limits);
    std::int64_t expanded = 0;
    for (const auto& entry : entries) {
      if (entry.name.empty() || entry.name.back() == '/' || entry.name.find('\0') != std::string::npos ||
          entry.name.front() == '/' || entry.name == ".." || entry.name.rfind("../", 0) == 0)
        std::abort();
      if (static_cast<std::int64_t>(entry.data.size()) > limits.maximumEntryBytes) std::abort();
      expanded += static_cast<std::int64_t>(entry.data.size());
    }
    if (expanded > limits.maximumExpandedBytes || entries.size() > 64) std::abort();
    // What was read writes and reads again to the same entries.
    const TavrinZIPArchiveLimits roomy{64 << 20, 64, 1 << 20, 4 << 20};
    if (TavrinZIPArchive::readEntries(TavrinZIPArchive::archiveData(entries, roomy), roomy) != entries) std::abort();
  } catch (const TavrinZIPArchiveError&) {
  }
  return 0;
}
