#include "bootstrap-runtime/detail/JsonLinesQueueFile.hpp"

#include "platform/foundation/Files.hpp"

namespace tavrin::bootstrap_runtime::detail {

namespace pf = platform::foundation;

std::vector<pf::Bytes> splitQueueLines(pf::ByteView content) {
  std::vector<pf::Bytes> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= content.size(); ++i) {
    if (i == content.size() || content[i] == 0x0A) {
      if (i > start) lines.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(start),
                                        content.begin() + static_cast<std::ptrdiff_t>(i));
      start = i + 1;
    }
  }
  return lines;
}

void trimQueueLines(std::vector<pf::Bytes>& lines, QueueLimits limits) {
  std::size_t drop = 0;
  if (lines.size() > limits.maxEntries) drop = lines.size() - limits.maxEntries;
  std::size_t total = 0;
  for (std::size_t i = drop; i < lines.size(); ++i) total += lines[i].size() + 1;
  while (drop < lines.size() && total > limits.maxFileBytes) {
    total -= lines[drop].size() + 1;
    ++drop;
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
}

pf::Bytes joinQueueLines(const std::vector<pf::Bytes>& lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  pf::Bytes content;
  content.reserve(total);
  for (const auto& line : lines) {
    content.insert(content.end(), line.begin(), line.end());
    content.push_back(0x0A);
  }
  return content;
}

QueueFileUnreadable::QueueFileUnreadable(const pf::Error& cause)
    : Error(cause.description(), cause.domain(), cause.code(), cause.typeName()) {}

void appendQueueLine(const std::filesystem::path& path, pf::ByteView line, QueueLimits limits) {
  pf::FileLock lock(pf::lockPathFor(path));
  std::vector<pf::Bytes> lines;
  try {
    if (auto existing = pf::readFile(path, maxQueueReadBytes)) lines = splitQueueLines(*existing);
  } catch (const pf::Error& error) {
    throw QueueFileUnreadable(error);
  }
  lines.emplace_back(line.begin(), line.end());
  trimQueueLines(lines, limits);
  pf::writeFileAtomically(path, joinQueueLines(lines), 0644);
}

}  // namespace tavrin::bootstrap_runtime::detail
