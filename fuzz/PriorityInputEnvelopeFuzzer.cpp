// Feeds arbitrary bytes to the priority input envelope reader. Every input
// either fails with a protocol error or reads into an envelope that writes
// back to exactly the input's bytes.
// links: fuzz_tavrin_wire
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/TavrinPriorityInputEnvelope.hpp"

using namespace tavrin::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto envelope = TavrinPriorityInputEnvelope::deserialize(platform::foundation::ByteView(data, size));
    auto bytes = envelope.serialize();
    if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
  } catch (const tavrin::TavrinError& error) {
    if (error.kind() != tavrin::TavrinError::Kind::protocolError) std::abort();
  }
  return 0;
}
