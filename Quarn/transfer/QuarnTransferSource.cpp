#include "Quarn/transfer/QuarnTransferSource.hpp"

#include <algorithm>

namespace quarn {

boost::asio::awaitable<std::size_t> QuarnTransferSource::readInto(std::uint64_t offset,
                                                                  std::span<std::uint8_t> buffer) {
  const auto bytes = co_await read(offset, buffer.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
  co_return bytes.size();
}

}  // namespace quarn
