#include "bootstrap-runtime/detail/JsonLinesQueueFile.hpp"

#include <gtest/gtest.h>

#include "bootstrap-runtime/testing/AppGroupFixture.hpp"

namespace tavrin::bootstrap_runtime::detail {
namespace {

namespace pf = platform::foundation;
using testing::AppGroupFixture;

std::vector<std::string> texts(const std::vector<pf::Bytes>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(pf::bytesToString(line));
  return out;
}

std::vector<pf::Bytes> linesOfSizes(std::initializer_list<std::size_t> sizes) {
  std::vector<pf::Bytes> lines;
  char c = 'a';
  for (auto size : sizes) lines.emplace_back(size, static_cast<std::uint8_t>(c++));
  return lines;
}

TEST(JsonLinesQueueFileTest, SplitsAtLineFeedsAndDropsBlankLines) {
  struct Row {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"empty", "", {}},
      {"blank lines vanish", "A\n\nB\n", {"A", "B"}},
      {"carriage return stays, no final feed", "A\r\nB", {"A\r", "B"}},
      {"doubled feeds", "\n\nA\n\n", {"A"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(texts(splitQueueLines(pf::utf8Bytes(row.content))), row.lines);
  }
  EXPECT_EQ(pf::bytesToString(joinQueueLines(splitQueueLines(pf::utf8Bytes("A\r\nB")))), "A\r\nB\n");
}

TEST(JsonLinesQueueFileTest, TrimsLinesFirstThenBytesOldestFirst) {
  struct Row {
    const char* name;
    std::vector<pf::Bytes> lines;
    QueueLimits limits;
    std::size_t kept;
  };
  const Row rows[] = {
      {"within both limits", linesOfSizes({9, 9}), {3, 20}, 2},
      {"exactly at the byte limit", linesOfSizes({9, 9}), {3, 20}, 2},
      {"one byte over drops the oldest", linesOfSizes({9, 10}), {3, 20}, 1},
      {"line limit first", linesOfSizes({1, 1, 1, 1, 1}), {3, 1000}, 3},
      {"line limit then bytes", linesOfSizes({1, 1, 50, 1, 1}), {4, 10}, 2},
      {"a new line alone over the limit empties the list", linesOfSizes({1, 20}), {3, 20}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto lines = row.lines;
    trimQueueLines(lines, row.limits);
    ASSERT_EQ(lines.size(), row.kept);
    // The newest lines are the ones that stay.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], row.lines[row.lines.size() - row.kept + i]);
  }
}

class JsonLinesQueueAppendTest : public AppGroupFixture {};

TEST_F(JsonLinesQueueAppendTest, AppendsCreatesAndKeepsForeignLines) {
  auto file = container() / "queue.jsonl";
  appendQueueLine(file, pf::utf8Bytes("{\"a\":1}"), {50, 262144});
  EXPECT_EQ(read(file), "{\"a\":1}\n");
  write(file, "\xff\xfe not json\n\n{\"a\":1}");
  appendQueueLine(file, pf::utf8Bytes("{\"b\":2}"), {50, 262144});
  EXPECT_EQ(read(file), "\xff\xfe not json\n{\"a\":1}\n{\"b\":2}\n");
  EXPECT_TRUE(std::filesystem::exists(pf::lockPathFor(file)));
}

TEST_F(JsonLinesQueueAppendTest, LeavesAFileThatCannotBeReadAsItIs) {
  auto file = container() / "queue.jsonl";
  // A file over the read bound stands for any unreadable file: it must survive untouched.
  std::string big(maxQueueReadBytes + 1, 'x');
  write(file, big);
  EXPECT_THROW(appendQueueLine(file, pf::utf8Bytes("{}"), {50, 262144}), QueueFileUnreadable);
  EXPECT_EQ(std::filesystem::file_size(file), big.size());

  // A missing directory is a write failure, reported as the file system's error.
  EXPECT_THROW(appendQueueLine(container() / "missing" / "q.jsonl", pf::utf8Bytes("{}"), {50, 262144}),
               pf::PosixError);
}

}  // namespace
}  // namespace tavrin::bootstrap_runtime::detail
