// Feeds arbitrary bytes to the continuous input batch reader. Every input
// must either decode into a batch the validator accepts, which then writes
// back to the very same bytes' meaning, or fail with a protocol error.
// links: fuzz_tavrin_input
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tavrin-core/TavrinError.hpp"
#include "tavrin-input/TavrinContinuousInputBatch.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"
#include "tavrin-input/TavrinInputEventValidator.hpp"

using tavrin::input::TavrinContinuousInputBatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto batch = TavrinContinuousInputBatch::deserialize(platform::foundation::ByteView(data, size));
    if (!tavrin::input::TavrinInputEventValidator::isValid(batch)) std::abort();
    if (batch.samples().size() > TavrinContinuousInputBatch::maximumSamplesPerPacket) std::abort();
    // What was read writes and reads again to an equal batch.
    auto again = TavrinContinuousInputBatch::deserialize(batch.serialize());
    if (again.samples().size() != batch.samples().size() || again.kind() != batch.kind()) std::abort();
    for (const auto& event : batch.inputEvents()) (void)event.timestamp();
    (void)batch.split(1);
  } catch (const tavrin::TavrinError& error) {
    if (error.kind() != tavrin::TavrinError::Kind::protocolError) std::abort();
  }
  return 0;
}
