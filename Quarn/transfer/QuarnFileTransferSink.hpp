// A transfer sink over a file. An existing file is opened without being
// shortened (the engine truncates it to the resume offset at acceptance), a
// missing one is created empty; writes are positional and, like every other
// call, run on the blocking-work pool. finalize() leaves the file as written.
// close() may be called again; the file is closed when the sink is released.
//
//   auto sink = co_await QuarnFileTransferSink::open(path);
//   auto inbox = co_await QuarnFileTransferSink::openInDirectory(inboxDirectory, incoming.offer().logicalName);
//
// The logical name of an offer is the peer's text: openInDirectory() never
// lets it name a place outside the directory (see storedFileName()).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Quarn/transfer/QuarnTransferSink.hpp"
#include "platform/foundation/RandomAccessFile.hpp"

namespace quarn {

class QuarnFileTransferSink final : public QuarnTransferSink {
 public:
  /// Opens or creates the file at `path` (the caller's own path); throws PosixError.
  [[nodiscard]] static boost::asio::awaitable<std::shared_ptr<QuarnFileTransferSink>> open(std::filesystem::path path);
  /// Opens or creates the file storedFileName(logicalName) directly inside
  /// `directory`, never through a symbolic link; throws PosixError.
  [[nodiscard]] static boost::asio::awaitable<std::shared_ptr<QuarnFileTransferSink>> openInDirectory(
      std::filesystem::path directory, std::string logicalName);
  /// The one path component a logical name is stored under: its last
  /// "/"-separated component with NUL bytes dropped; "transfer" when that is
  /// empty, "." or "..". So "../../x" is "x", "/abs" is "abs" and
  /// "a/../../b" is "b".
  [[nodiscard]] static std::string storedFileName(std::string_view logicalName);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  boost::asio::awaitable<void> truncate(std::uint64_t offset) override;
  boost::asio::awaitable<void> write(platform::foundation::ByteView bytes, std::uint64_t offset) override;
  boost::asio::awaitable<void> finalize(const QuarnTransferOffer& offer, std::uint64_t bytesWritten) override;
  boost::asio::awaitable<void> close() override;
  [[nodiscard]] bool supportsReadBack() const override { return true; }
  boost::asio::awaitable<platform::foundation::Bytes> readBack(std::uint64_t offset, std::size_t maxLength) override;

  QuarnFileTransferSink(std::filesystem::path path, platform::foundation::RandomAccessFile file);

 private:
  const std::filesystem::path path_;
  std::mutex lock_;
  platform::foundation::RandomAccessFile file_;
};

}  // namespace quarn
