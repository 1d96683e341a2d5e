// Small pieces that the engine's sources share.
#pragma once

#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "Quarn/transfer/QuarnTransferControlMessage.hpp"
#include "Quarn/transfer/QuarnTransferSink.hpp"
#include "Quarn/transfer/QuarnTransferSource.hpp"

namespace quarn::detail {

/// A control message of `kind` for one transfer, every other field empty.
[[nodiscard]] QuarnTransferControlMessage transferControlMessage(QuarnTransferControlMessageKind kind,
                                                                 const platform::foundation::UUID& id);
/// Records an instrumentation step (built only while a sink is registered).
void recordTransferStep(std::string step);
/// The step suffix for a resume offset: "fresh" at 0, else "resumed".
[[nodiscard]] const char* freshOrResumed(std::uint64_t resumeOffset);
/// Closes, dropping an error: the paths that call these are ending a transfer already.
boost::asio::awaitable<void> closeQuietly(std::shared_ptr<QuarnMultiplexedStream> stream);
boost::asio::awaitable<void> closeQuietly(std::shared_ptr<QuarnTransferSink> sink);
/// A source's read, a stream's close and a sink's write that hold what they
/// use for as long as they run: they run beside the loop that started them.
boost::asio::awaitable<std::size_t> readChunkInto(std::shared_ptr<QuarnTransferSource> source, std::uint64_t offset,
                                                  std::span<std::uint8_t> buffer);
boost::asio::awaitable<void> closeStream(std::shared_ptr<QuarnMultiplexedStream> stream);
boost::asio::awaitable<void> writeChunk(std::shared_ptr<QuarnTransferSink> sink, platform::foundation::ByteView bytes,
                                        std::uint64_t offset);

}  // namespace quarn::detail
