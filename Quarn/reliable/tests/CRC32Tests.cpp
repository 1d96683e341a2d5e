#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Quarn/wire-format/CRC32.hpp"

namespace {

using platform::foundation::Bytes;
using platform::foundation::utf8Bytes;

TEST(CRC32Tests, KnownAnswers) {
  struct Row {
    const char* input;
    std::uint32_t crc;
  };
  const Row rows[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(quarn::CRC32::calculate(utf8Bytes(row.input)), row.crc);
  }
  EXPECT_EQ(quarn::CRC32::calculate(nullptr, 12), 0u);
}

TEST(CRC32Tests, ConcurrentFirstCallsAgree) {
  Bytes data = utf8Bytes("123456789");
  std::vector<std::uint32_t> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = quarn::CRC32::calculate(data); });
  for (auto& t : threads) t.join();
  for (auto r : results) EXPECT_EQ(r, 0xCBF43926u);
}

}  // namespace
