#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <span>

#include "Quarn/transfer/QuarnFileTransferSink.hpp"
#include "Quarn/transfer/QuarnFileTransferSource.hpp"
#include "platform/foundation/Files.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;
using platform::foundation::PosixError;
using platform::foundation::PosixErrorCode;
using quarn::QuarnFileTransferSink;
using quarn::QuarnFileTransferSource;
using testsupport::runAwaitable;
namespace fs = std::filesystem;

Bytes numbered(std::size_t count, std::uint8_t from) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

std::vector<fs::path> everyFileUnder(const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(QuarnFileTransferSourceTest, ReadsWhatIsThereAndNothingPastTheEnd) {
  testsupport::TemporaryDirectory dir("transfer-source");
  platform::foundation::writeFileAtomically(dir / "empty", {});
  platform::foundation::writeFileAtomically(dir / "ten", numbered(10, 0));
  auto empty = runAwaitable(QuarnFileTransferSource::open(dir / "empty"));
  EXPECT_EQ(empty->byteLength(), 0u);
  EXPECT_TRUE(runAwaitable(empty->read(0, 100)).empty());

  auto ten = runAwaitable(QuarnFileTransferSource::open(dir / "ten"));
  EXPECT_EQ(ten->byteLength(), 10u);
  EXPECT_EQ(runAwaitable(ten->read(6, 100)), numbered(4, 6));
  EXPECT_EQ(runAwaitable(ten->read(2, 3)), numbered(3, 2));
  EXPECT_TRUE(runAwaitable(ten->read(10, 5)).empty());
  try {
    (void)runAwaitable(QuarnFileTransferSource::open(dir / "missing"));
    ADD_FAILURE() << "opened a missing file";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.posixCode(), PosixErrorCode::enoent);
  }
}

// A source that only reads, as an application's might, and one that hands out too much.
class ReadOnlySource final : public quarn::QuarnTransferSource {
 public:
  explicit ReadOnlySource(std::size_t extra) : extra_(extra) {}
  std::uint64_t byteLength() const override { return 10; }
  boost::asio::awaitable<platform::foundation::Bytes> read(std::uint64_t offset, std::size_t maxLength) override {
    co_return numbered(std::min<std::size_t>(maxLength, static_cast<std::size_t>(10 - offset)) + extra_,
                       static_cast<std::uint8_t>(offset));
  }

 private:
  std::size_t extra_;
};

TEST(QuarnFileTransferSourceTest, ReadsIntoACallersBufferWhatAReadReturns) {
  testsupport::TemporaryDirectory dir("transfer-source");
  platform::foundation::writeFileAtomically(dir / "ten", numbered(10, 0));
  auto file = runAwaitable(QuarnFileTransferSource::open(dir / "ten"));
  auto plain = std::make_shared<ReadOnlySource>(0);
  for (const std::shared_ptr<quarn::QuarnTransferSource>& source :
       {std::shared_ptr<quarn::QuarnTransferSource>(file), std::shared_ptr<quarn::QuarnTransferSource>(plain)}) {
    platform::foundation::Bytes buffer(8, 0xee);
    EXPECT_EQ(runAwaitable(source->readInto(6, std::span(buffer))), 4u);
    EXPECT_EQ(platform::foundation::Bytes(buffer.begin(), buffer.begin() + 4), numbered(4, 6));
    EXPECT_EQ(buffer[4], 0xee) << "nothing past what was read";
    EXPECT_EQ(runAwaitable(source->readInto(2, std::span(buffer).first(3))), 3u);
    EXPECT_EQ(platform::foundation::Bytes(buffer.begin(), buffer.begin() + 3), numbered(3, 2));
    EXPECT_EQ(runAwaitable(source->readInto(10, std::span(buffer))), 0u);
  }
  // A read that returns more than asked: its count says so, the buffer holds no more than fits.
  auto greedy = std::make_shared<ReadOnlySource>(2);
  platform::foundation::Bytes buffer(4, 0xee);
  EXPECT_EQ(runAwaitable(greedy->readInto(0, std::span(buffer).first(3))), 5u);
  EXPECT_EQ(buffer, (platform::foundation::Bytes{0, 1, 2, 0xee}));
}

TEST(QuarnFileTransferSinkTest, KeepsAnExistingFileUntilTruncatedAndClosesMoreThanOnce) {
  testsupport::TemporaryDirectory dir("transfer-sink");
  auto fresh = runAwaitable(QuarnFileTransferSink::open(dir / "fresh"));
  EXPECT_TRUE(fs::exists(dir / "fresh"));
  EXPECT_EQ(fs::file_size(dir / "fresh"), 0u);

  const Bytes old = numbered(100, 0);
  platform::foundation::writeFileAtomically(dir / "old", old);
  auto sink = runAwaitable(QuarnFileTransferSink::open(dir / "old"));
  EXPECT_EQ(platform::foundation::readFile(dir / "old"), old);
  EXPECT_TRUE(sink->supportsReadBack());
  EXPECT_EQ(runAwaitable(sink->readBack(90, 50)), numbered(10, 90));
  runAwaitable(sink->truncate(40));
  const Bytes tail = numbered(60, 200);
  runAwaitable(sink->write(tail, 40));
  runAwaitable(sink->finalize(quarn::QuarnTransferOffer{}, 100));
  Bytes expected(old.begin(), old.begin() + 40);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(platform::foundation::readFile(dir / "old"), expected);
  runAwaitable(sink->close());
  runAwaitable(sink->close());
  EXPECT_THROW(runAwaitable(sink->write(tail, 0)), PosixError) << "a closed sink takes no more bytes";

  // A full disk reaches the engine as ENOSPC.
  auto full = runAwaitable(QuarnFileTransferSink::open("/dev/full"));
  try {
    runAwaitable(full->write(tail, 0));
    ADD_FAILURE() << "wrote to /dev/full";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.posixCode(), PosixErrorCode::enospc);
    EXPECT_EQ(error.description(), "No space left on device");
  }
}

TEST(QuarnFileTransferSinkTest, APeersLogicalNameNeverReachesOutsideTheDirectory) {
  testsupport::TemporaryDirectory root("transfer-inbox");
  const auto inbox = root / "a" / "b" / "inbox";
  fs::create_directories(inbox);
  struct Row {
    const char* logicalName;
    const char* stored;
  };
  const Row rows[] = {
      {"../../x", "x"},     {"/abs", "abs"},  {"a/../../b", "b"},         {"..", "transfer"},
      {"dir/", "transfer"}, {"", "transfer"}, {"plain.txt", "plain.txt"}, {"été.heic", "été.heic"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.logicalName);
    EXPECT_EQ(QuarnFileTransferSink::storedFileName(row.logicalName), row.stored);
    auto sink = runAwaitable(QuarnFileTransferSink::openInDirectory(inbox, row.logicalName));
    EXPECT_EQ(sink->path(), inbox / row.stored);
    runAwaitable(sink->write(numbered(3, 1), 0));
    runAwaitable(sink->close());
  }
  // A link planted under the stored name is refused, not followed.
  fs::create_symlink(root / "outside", inbox / "planted");
  EXPECT_THROW((void)runAwaitable(QuarnFileTransferSink::openInDirectory(inbox, "../planted")), PosixError);

  std::vector<fs::path> expected{root / "a", root / "a" / "b", inbox};
  for (const char* name : {"x", "abs", "b", "transfer", "plain.txt", "été.heic", "planted"})
    expected.push_back(inbox / name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(everyFileUnder(root.path()), expected);
}

}  // namespace
