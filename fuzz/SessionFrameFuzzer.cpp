// The session frame and stream envelope decoders on arbitrary bytes. The
// first byte picks the session: bit 0 encrypted (under one fixed session's
// keys) or plaintext, bit 1 the lane whose replay window a sealed frame is
// checked against. Decoding either throws the library's error or gives an
// envelope that encodes and decodes back to itself; on an encrypted session
// the same envelope sealed by the peer opens once and is refused after.
// links: fuzz_Quarn
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"
#include "SessionSecurityFuzzing.hpp"
#include "platform/foundation/Error.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool encrypted = data[0] & 1;
  const auto lane = (data[0] & 2) ? QuarnSessionReceiveLane::unreliable : QuarnSessionReceiveLane::reliable;
  auto& session = fuzzing::session();
  const std::optional<QuarnSessionSecurityContext> receiver =
      encrypted ? std::optional<QuarnSessionSecurityContext>(session.receiver) : std::nullopt;
  const std::optional<QuarnSessionSecurityContext> sender =
      encrypted ? std::optional<QuarnSessionSecurityContext>(session.sender) : std::nullopt;
  fd::ByteView frame(data + 1, size - 1);
  QuarnSessionStreamEnvelope envelope;
  try {
    envelope = decodeSessionFrame(frame, encrypted, receiver, lane);
  } catch (const fd::Error&) {
    // The bytes may still be a plain envelope: it must round-trip too.
    try {
      envelope = QuarnSessionStreamEnvelope::decode(frame);
    } catch (const fd::Error&) {
      return 0;
    }
  }
  auto again = QuarnSessionStreamEnvelope::decode(envelope.encode());
  if (!(again == envelope)) std::abort();
  auto sealed = encodeSessionFrame(envelope, encrypted, sender);
  auto opened = decodeSessionFrame(sealed, encrypted, receiver, lane);
  if (!(opened == envelope)) std::abort();
  if (encrypted) {
    try {
      (void)decodeSessionFrame(sealed, encrypted, receiver, lane);
      std::abort();
    } catch (const fd::Error&) {
    }
  }
  return 0;
}
