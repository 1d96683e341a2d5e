#include "Quarn/transfer/QuarnFileTransferSource.hpp"

#include <utility>

#include "platform/concurrency/BlockingWork.hpp"

namespace quarn {

namespace pf = platform::foundation;

QuarnFileTransferSource::QuarnFileTransferSource(std::filesystem::path path, pf::RandomAccessFile file,
                                                 std::uint64_t byteLength)
    : path_(std::move(path)), byteLength_(byteLength), file_(std::move(file)) {}

boost::asio::awaitable<std::shared_ptr<QuarnFileTransferSource>> QuarnFileTransferSource::open(
    std::filesystem::path path) {
  auto body = [path]() {
    auto file = pf::RandomAccessFile::open(path, pf::RandomAccessFile::Mode::readOnly);
    const auto size = file.size();
    return std::make_shared<QuarnFileTransferSource>(path, std::move(file), size);
  };
  co_return co_await platform::concurrency::runBlockingWork(std::move(body));
}

boost::asio::awaitable<pf::Bytes> QuarnFileTransferSource::read(std::uint64_t offset, std::size_t maxLength) {
  auto body = [this, offset, maxLength]() {
    std::lock_guard guard(lock_);
    return file_.read(offset, maxLength);
  };
  co_return co_await platform::concurrency::runBlockingWork(std::move(body));
}

boost::asio::awaitable<std::size_t> QuarnFileTransferSource::readInto(std::uint64_t offset,
                                                                      std::span<std::uint8_t> buffer) {
  auto body = [this, offset, buffer]() {
    std::lock_guard guard(lock_);
    return file_.readInto(offset, buffer);
  };
  co_return co_await platform::concurrency::runBlockingWork(std::move(body));
}

}  // namespace quarn
