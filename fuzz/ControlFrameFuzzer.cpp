// Cuts arbitrary bytes into control frames twice: with the frame parser over
// the whole buffer, and with the stream reader fed in pieces whose sizes come
// from the input's own first bytes. Both must see the same messages and end
// alike (an invalid frame with the same reason, or a partial frame). The
// parser also never fails on an offset inside the buffer.
// links: fuzz_tavrin_wire
// fuzz-options: -max_len=1048576 -timeout=2
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/ControlMessageReader.hpp"

using namespace tavrin::wire;
namespace pf = platform::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t pieceSeed = data[0] | (std::uint32_t{data[1]} << 8);
  const pf::ByteView stream(data + 2, size - 2);

  std::vector<ControlMessage> whole;
  std::int64_t offset = 0;
  ControlMessageParseResult last;
  for (;;) {
    last = ControlMessage::deserialize(stream, offset);
    auto* ok = last.success();
    if (!ok) break;
    if (ok->bytesConsumed < 5 || ok->bytesConsumed != 5 + ok->message.payload.size()) std::abort();
    if (ok->message.payload.size() > payloadLimit(ok->message.type)) std::abort();
    offset += static_cast<std::int64_t>(ok->bytesConsumed);
    whole.push_back(std::move(ok->message));
  }
  if (last.needsMoreData() == (last.invalidFrame() != nullptr)) std::abort();

  ControlMessageReader reader;
  std::vector<ControlMessage> pieces;
  std::uint32_t state = pieceSeed * 2654435761u + 1;
  ControlMessageParseResult end;
  std::size_t at = 0;
  for (;;) {
    end = reader.next();
    if (auto* ok = end.success()) {
      pieces.push_back(std::move(ok->message));
      continue;
    }
    if (end.invalidFrame() || at == stream.size()) break;
    state = state * 1103515245u + 12345u;
    const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + (state >> 16) % 4097);
    reader.append(stream.subspan(at, piece));
    at += piece;
  }
  if (pieces != whole) std::abort();
  if (last.invalidFrame()) {
    if (!end.invalidFrame() || end.invalidFrame()->reason != last.invalidFrame()->reason) std::abort();
  } else {
    if (!end.needsMoreData()) std::abort();
    if (reader.bufferedBytes() != stream.size() - static_cast<std::size_t>(offset)) std::abort();
  }

  // Any offset inside (or just past) the buffer gives a value, never a fault.
  for (std::size_t probe = 0; probe <= stream.size(); probe += 1 + stream.size() / 16)
    (void)ControlMessage::deserialize(stream, static_cast<std::int64_t>(probe));
  if (!ControlMessage::deserialize(stream, -1).invalidFrame()) std::abort();
  if (!ControlMessage::deserialize(stream, static_cast<std::int64_t>(stream.size()) + 1).invalidFrame()) std::abort();
  // What was parsed frames again to the same bytes.
  pf::Bytes again;
  for (const auto& message : whole) message.serialize(again);
  if (again.size() != static_cast<std::size_t>(offset) || !std::equal(again.begin(), again.end(), stream.begin()))
    std::abort();
  return 0;
}
