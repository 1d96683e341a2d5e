// Feeds a run of arbitrary chunks to the shared clipboard's chunk buffer:
// each record picks one of a few change IDs, an index, a count, a kind, a
// byte count and a payload length. The buffer holds at most 8 transfers, and
// a payload it returns is exactly the byte count it was announced with.
// links: fuzz_tavrin_kit_payloads
#include <array>
#include <cstddef>
#include <cstdint>

#include "TavrinKit/clipboard/TavrinSharedClipboardChunkBuffer.hpp"
#include "platform/foundation/ByteCoding.hpp"

using namespace tavrin::kit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto clock = std::make_shared<platform::concurrency::ManualClock>();
  TavrinSharedClipboardChunkBuffer buffer(clock);
  platform::foundation::ByteReader reader(platform::foundation::ByteView(data, size));
  platform::foundation::Bytes filler(70'000, 0x5A);
  try {
    for (int record = 0; record < 512 && !reader.atEnd(); ++record) {
      std::array<std::uint8_t, 16> id{};
      id[0] = reader.u8() % 12;
      const std::int64_t index = static_cast<std::int8_t>(reader.u8());
      const std::int64_t count = static_cast<std::int8_t>(reader.u8());
      const auto kind = static_cast<SharedClipboardRepresentationKind>(reader.u8() % 4);
      const std::int64_t byteCount = static_cast<std::int32_t>(reader.u32le()) % 300'000;
      const std::size_t length = reader.u16le() % 4'200;
      clock->advance(std::chrono::milliseconds(reader.u8() * 40));
      const SharedClipboardRepresentation r{kind, std::nullopt, std::nullopt, byteCount};
      const auto result = buffer.addChunk(platform::foundation::UUID(id), index, count,
                                          platform::foundation::ByteView(filler.data(), length), r);
      if (result && static_cast<std::int64_t>(result->size()) != byteCount) __builtin_trap();
      if (buffer.pendingTransferCount() > TavrinSharedClipboardChunkBuffer::maximumPendingTransferCount) __builtin_trap();
    }
  } catch (const platform::foundation::ByteReader::OutOfBounds&) {
  }
  return 0;
}
