// A transfer source over a file: its size is taken when it is made, and each
// read is a positional read on the blocking-work pool, so no event loop
// waits on the disk.
//
//   auto source = co_await QuarnFileTransferSource::open(path);   // throws PosixError
//   auto handle = co_await engine->offerTransfer(offer, source);
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "Quarn/transfer/QuarnTransferSource.hpp"
#include "platform/foundation/RandomAccessFile.hpp"

namespace quarn {

class QuarnFileTransferSource final : public QuarnTransferSource {
 public:
  /// Reads the file's size and opens it for reading, on the blocking-work
  /// pool; the platform's error (no such file, ...) is thrown unchanged.
  [[nodiscard]] static boost::asio::awaitable<std::shared_ptr<QuarnFileTransferSource>> open(
      std::filesystem::path path);

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] std::uint64_t byteLength() const override { return byteLength_; }
  boost::asio::awaitable<platform::foundation::Bytes> read(std::uint64_t offset, std::size_t maxLength) override;
  /// A positional read straight into `buffer`, on the blocking-work pool.
  boost::asio::awaitable<std::size_t> readInto(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  QuarnFileTransferSource(std::filesystem::path path, platform::foundation::RandomAccessFile file,
                          std::uint64_t byteLength);

 private:
  const std::filesystem::path path_;
  const std::uint64_t byteLength_;
  // Held by the blocking call that uses the file.
  std::mutex lock_;
  platform::foundation::RandomAccessFile file_;
};

}  // namespace quarn
