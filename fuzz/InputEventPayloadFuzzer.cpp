// Feeds arbitrary bytes to the binary input event reader. Every input either
// fails with a protocol error or reads into an event the validator accepts.
// Such an event writes back to a payload of the same length that reads to an
// equal message, and writing that message again gives the same bytes; the
// bytes equal the input wherever the input was in its canonical form (the
// reader takes any non-zero byte as true and clamps a relative scale).
// links: fuzz_tavrin_wire
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-input/TavrinInputEventValidator.hpp"
#include "tavrin-wire/InputEventBinaryCodec.hpp"

using namespace tavrin::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto message = InputEventBinaryCodec::deserialize(platform::foundation::ByteView(data, size));
    if (!tavrin::input::TavrinInputEventValidator::isValid(message.event)) std::abort();
    auto bytes = InputEventBinaryCodec::serialize(message);
    if (bytes.size() != size) std::abort();
    auto again = InputEventBinaryCodec::deserialize(bytes);
    if (!(again == message)) std::abort();
    if (InputEventBinaryCodec::serialize(again) != bytes) std::abort();
    (void)message.toJson();
  } catch (const tavrin::TavrinError& error) {
    if (error.kind() != tavrin::TavrinError::Kind::protocolError) std::abort();
  }
  return 0;
}
