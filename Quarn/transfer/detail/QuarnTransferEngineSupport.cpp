#include "Quarn/transfer/detail/QuarnTransferEngineSupport.hpp"

#include <utility>

#include "Quarn/foundation/QuarnInstrumentation.hpp"

namespace quarn::detail {

QuarnTransferControlMessage transferControlMessage(QuarnTransferControlMessageKind kind,
                                                   const platform::foundation::UUID& id) {
  QuarnTransferControlMessage message;
  message.kind = kind;
  message.transferID = id;
  return message;
}

void recordTransferStep(std::string step) {
  QuarnInstrumentation::record([&] { return QuarnStepEvent(std::move(step)); });
}

const char* freshOrResumed(std::uint64_t resumeOffset) { return resumeOffset == 0 ? "fresh" : "resumed"; }

boost::asio::awaitable<void> closeQuietly(std::shared_ptr<QuarnMultiplexedStream> stream) {
  if (!stream) co_return;
  try {
    co_await stream->close();
  } catch (...) {
  }
}

boost::asio::awaitable<void> closeQuietly(std::shared_ptr<QuarnTransferSink> sink) {
  if (!sink) co_return;
  try {
    co_await sink->close();
  } catch (...) {
  }
}

boost::asio::awaitable<std::size_t> readChunkInto(std::shared_ptr<QuarnTransferSource> source, std::uint64_t offset,
                                                  std::span<std::uint8_t> buffer) {
  co_return co_await source->readInto(offset, buffer);
}

boost::asio::awaitable<void> closeStream(std::shared_ptr<QuarnMultiplexedStream> stream) { co_await stream->close(); }

boost::asio::awaitable<void> writeChunk(std::shared_ptr<QuarnTransferSink> sink, platform::foundation::ByteView bytes,
                                        std::uint64_t offset) {
  co_await sink->write(bytes, offset);
}

}  // namespace quarn::detail
