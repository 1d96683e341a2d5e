#include "Quarn/transfer/QuarnFileTransferSink.hpp"

#include <utility>

#include "platform/concurrency/BlockingWork.hpp"

namespace quarn {

namespace pf = platform::foundation;

QuarnFileTransferSink::QuarnFileTransferSink(std::filesystem::path path, pf::RandomAccessFile file)
    : path_(std::move(path)), file_(std::move(file)) {}

boost::asio::awaitable<std::shared_ptr<QuarnFileTransferSink>> QuarnFileTransferSink::open(std::filesystem::path path) {
  auto body = [path]() {
    auto file = pf::RandomAccessFile::open(path, pf::RandomAccessFile::Mode::readWriteCreate);
    return std::make_shared<QuarnFileTransferSink>(path, std::move(file));
  };
  co_return co_await platform::concurrency::runBlockingWork(std::move(body));
}

boost::asio::awaitable<std::shared_ptr<QuarnFileTransferSink>> QuarnFileTransferSink::openInDirectory(
    std::filesystem::path directory, std::string logicalName) {
  auto body = [directory, name = storedFileName(logicalName)]() {
    auto file = pf::RandomAccessFile::openInDirectory(directory, name, pf::RandomAccessFile::Mode::readWriteCreate);
    return std::make_shared<QuarnFileTransferSink>(directory / name, std::move(file));
  };
  co_return co_await platform::concurrency::runBlockingWork(std::move(body));
}

std::string QuarnFileTransferSink::storedFileName(std::string_view logicalName) {
  const auto slash = logicalName.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? logicalName : logicalName.substr(slash + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last)
    if (c != '\0') name.push_back(c);
  if (name.empty() || name == "." || name == "..") return "transfer";
  return name;
}

boost::asio::awaitable<void> QuarnFileTransferSink::truncate(std::uint64_t offset) {
  auto body = [this, offset]() {
    std::lock_guard guard(lock_);
    file_.truncate(offset);
  };
  co_await platform::concurrency::runBlockingWork(std::move(body));
}

boost::asio::awaitable<void> QuarnFileTransferSink::write(pf::ByteView bytes, std::uint64_t offset) {
  // The caller's bytes stay alive across this await.
  auto body = [this, bytes, offset]() {
    std::lock_guard guard(lock_);
    file_.writeAll(bytes, offset);
  };
  co_await platform::concurrency::runBlockingWork(std::move(body));
}

boost::asio::awaitable<void> QuarnFileTransferSink::finalize(const QuarnTransferOffer&, std::uint64_t) { co_return; }

boost::asio::awaitable<void> QuarnFileTransferSink::close() {
  auto body = [this]() {
    std::lock_guard guard(lock_);
    file_.close();
  };
  co_await platform::concurrency::runBlockingWork(std::move(body));
}

boost::asio::awaitable<pf::Bytes> QuarnFileTransferSink::readBack(std::uint64_t offset, std::size_t maxLength) {
  auto body = [this, offset, maxLength]() {
    std::lock_guard guard(lock_);
    return file_.read(offset, maxLength);
  };
  co_return co_await platform::concurrency::runBlockingWork(std::move(body));
}

}  // namespace quarn
