#include "bootstrap-runtime/TavrinBootstrapControlCommandQueueWriter.hpp"

#include <gtest/gtest.h>

#include "bootstrap-runtime/testing/AppGroupFixture.hpp"
#include "bootstrap-runtime/detail/JsonLinesQueueFile.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::bootstrap_runtime {
namespace {

namespace pf = platform::foundation;
namespace pc = platform::concurrency;
using testing::AppGroupFixture;
using testing::lineCount;
using testing::numberedLines;
using Writer = TavrinBootstrapControlCommandQueueWriter;

TavrinBootstrapControlCommandEnvelope envelope(std::optional<pf::Bytes> body = pf::utf8Bytes("{}")) {
  return {pf::UUID::random(), "com.tavrin.host.software-update.install", std::move(body),
          "ab12", pf::Bytes{4, 1, 2, 3}, "127.0.0.1:50123", pf::Date::fromMillisecondsSince1970(1'700'000'000'123)};
}

void append(const std::shared_ptr<Writer>& writer, TavrinBootstrapControlCommandEnvelope e) {
  pc::runBlocking([writer, e]() -> boost::asio::awaitable<void> { co_await writer->append(e); });
}

TEST(TavrinBootstrapControlCommandEnvelopeTest, CodesAsOneLineAndBack) {
  auto e = envelope(pf::Bytes{0xfb, 0xff});
  auto text = pf::bytesToString(Writer::encode(e));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto json = pf::parseJson(text);
  EXPECT_EQ(json["id"], e.id.uuidString());
  EXPECT_EQ(json["body"], "+/8=");
  EXPECT_EQ(json["peerPublicKey"], "BAECAw==");
  EXPECT_DOUBLE_EQ(json["receivedAt"].get<double>(), 1'700'000'000'123.0);
  EXPECT_EQ(TavrinBootstrapControlCommandEnvelope::fromJson(json), e);
  EXPECT_EQ(e.authenticatedPeer(), (quarn::QuarnBootstrapControlPeer{"ab12", {4, 1, 2, 3}, "127.0.0.1:50123"}));

  EXPECT_FALSE(envelope(std::nullopt).toJson().contains("body"));
  EXPECT_EQ(envelope(pf::Bytes{}).toJson()["body"], "");
  json.erase("body");
  EXPECT_FALSE(TavrinBootstrapControlCommandEnvelope::fromJson(json).body);
  for (const char* key : {"id", "identifier", "peerKeyID", "peerPublicKey", "peerEndpoint", "receivedAt"}) {
    SCOPED_TRACE(key);
    auto missing = pf::parseJson(text);
    missing.erase(key);
    EXPECT_THROW((void)TavrinBootstrapControlCommandEnvelope::fromJson(missing), pf::JsonDecodingError);
  }
}

class CommandQueueWriterTest : public AppGroupFixture {
 protected:
  std::filesystem::path file() const { return container() / "tavrin-bootstrap-control-commands.jsonl"; }
  std::shared_ptr<Writer> writer = Writer::create(group);
};

TEST_F(CommandQueueWriterTest, FirstAppendWritesTheEnvelopeLine) {
  EXPECT_EQ(Writer::queueFileURL(group), file());
  auto e = envelope();
  append(writer, e);
  EXPECT_EQ(read(file()), pf::bytesToString(Writer::encode(e)) + "\n");
}

TEST_F(CommandQueueWriterTest, KeepsTheNewest50Lines) {
  struct Row {
    std::size_t existing;
    std::size_t firstKept;
  };
  for (auto row : {Row{50, 1}, Row{60, 11}}) {
    SCOPED_TRACE(row.existing);
    write(file(), numberedLines(row.existing));
    append(writer, envelope());
    auto text = read(file());
    EXPECT_EQ(lineCount(text), 50u);
    EXPECT_EQ(text.rfind("line-" + std::to_string(row.firstKept) + "\n", 0), 0u);
    EXPECT_NE(text.find("\"identifier\""), std::string::npos);
  }
}

TEST_F(CommandQueueWriterTest, KeepsWithin262144Bytes) {
  auto e = envelope();
  const std::size_t newLine = Writer::encode(e).size() + 1;
  const std::size_t room = 262'144 - newLine;
  // 49 older lines (so the line limit leaves them all) whose sizes, feeds included, either
  // fill the room exactly or overflow it by one byte.
  for (std::size_t overflow : {0u, 1u}) {
    SCOPED_TRACE(overflow);
    std::size_t each = room / 49;
    std::string lines;
    for (std::size_t i = 0; i < 49; ++i) {
      std::size_t size = each + (i == 0 ? room - each * 49 + overflow : 0);
      lines.append(size - 1, static_cast<char>('a' + i % 26));
      lines.push_back('\n');
    }
    write(file(), lines);
    append(writer, e);
    auto size = std::filesystem::file_size(file());
    auto expected = overflow == 0 ? 262'144u : 262'144u - (each + room - each * 49 + overflow) + overflow;
    EXPECT_EQ(size, expected);
    EXPECT_EQ(lineCount(read(file())), overflow == 0 ? 50u : 49u);
  }
}

TEST_F(CommandQueueWriterTest, RefusesWithoutAContainerOrAReadableFile) {
  std::filesystem::remove_all(container());
  try {
    append(writer, envelope());
    FAIL() << "append succeeded without a container";
  } catch (const TavrinBootstrapControlCommandQueueError& error) {
    EXPECT_EQ(error.description(), "Bootstrap command queue has no app-group container.");
  }
  EXPECT_FALSE(std::filesystem::exists(container()));

  std::filesystem::create_directories(container());
  write(file(), std::string(detail::maxQueueReadBytes + 1, 'x'));
  try {
    append(writer, envelope());
    FAIL() << "append replaced an unreadable queue";
  } catch (const TavrinBootstrapControlCommandQueueError& error) {
    EXPECT_EQ(error.description(), "Bootstrap command queue could not be read: File too large");
  }
  EXPECT_EQ(std::filesystem::file_size(file()), detail::maxQueueReadBytes + 1);
}

TEST_F(CommandQueueWriterTest, ConcurrentAppendsKeepEveryLine) {
  std::vector<pc::Task<void>> tasks;
  for (int i = 0; i < 20; ++i) {
    auto e = envelope();
    tasks.push_back(pc::spawnTask([w = writer, e]() -> boost::asio::awaitable<void> { co_await w->append(e); }));
  }
  for (auto& task : tasks) task.get();
  EXPECT_EQ(lineCount(read(file())), 20u);
}

}  // namespace
}  // namespace tavrin::bootstrap_runtime
