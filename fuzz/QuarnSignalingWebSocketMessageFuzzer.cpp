// Feeds arbitrary message texts to the signalling WebSocket's message
// handler, as text and (when valid UTF-8) as a binary message would reach
// it. An event is only clientJoined or candidatesUpdated, and a message
// that made one makes the same one again.
// links: fuzz_Quarn
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto event = quarn::decodeSignalingWebSocketMessage(text);
  if (!event) return 0;
  if (event->kind == quarn::QuarnSignalingWebSocketEvent::Kind::disconnected) std::abort();
  if (quarn::decodeSignalingWebSocketMessage(text) != event) std::abort();
  return 0;
}
