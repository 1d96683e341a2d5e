// The priority input lane's frame decoder on arbitrary bytes, under the keys
// of one fixed session. The first byte picks the mode:
// - even: the rest is a received frame; decoding either throws the library's
//   error or gives a non-empty payload within the limit;
// - odd: the rest is a payload, sealed into a frame by the other end; the
//   second byte either leaves the frame whole (it must open to the payload,
//   and once only) or names a byte to change (it must then be refused, and
//   leave the replay window as it was: the frame as sealed still opens).
// links: fuzz_Quarn
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "SessionSecurityFuzzing.hpp"
#include "platform/foundation/Error.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
using Endpoint = QuarnPriorityInputEndpoint;

bool refused(const fd::Bytes& frame, std::int64_t limit) {
  try {
    (void)Endpoint::decodeFrame(fuzzing::session().receiver, frame, limit);
    return false;
  } catch (const fd::Error&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool sealing = data[0] & 1;
  // Limits from 1 byte up to the largest payload.
  const std::int64_t limit = std::min<std::int64_t>(Endpoint::maximumPayloadBytes, std::int64_t{1} << (data[1] % 21));
  if (!sealing) {
    fd::Bytes frame(data + 2, data + size);
    try {
      auto payload = Endpoint::decodeFrame(fuzzing::session().receiver, frame, limit);
      if (payload.empty() || static_cast<std::int64_t>(payload.size()) > limit) std::abort();
    } catch (const fd::Error&) {
    }
    return 0;
  }
  fd::Bytes payload(data + 2, data + size);
  fd::Bytes frame;
  try {
    frame = Endpoint::encodeFrame(fuzzing::session().sender, payload);
  } catch (const fd::Error&) {
    if (!payload.empty() && static_cast<std::int64_t>(payload.size()) <= Endpoint::maximumPayloadBytes) std::abort();
    return 0;
  }
  if (frame.size() > payload.size() + Endpoint::frameOverhead) std::abort();
  if (data[1] >= 128) {
    // A changed byte anywhere in the frame is refused.
    const std::size_t at = (static_cast<std::size_t>(data[1]) * 7919u + size) % frame.size();
    const fd::Bytes sealed = frame;
    frame[at] ^= static_cast<std::uint8_t>(1u << (size % 8));
    if (!refused(frame, Endpoint::maximumPayloadBytes)) std::abort();
    // Opening it also keeps the window free of gaps: a number never taken
    // would, once it left the window, make that later input free less than it
    // allocated, and libFuzzer would take it for a leak.
    if (Endpoint::decodeFrame(fuzzing::session().receiver, sealed, Endpoint::maximumPayloadBytes) != payload) {
      std::abort();
    }
    return 0;
  }
  auto opened = Endpoint::decodeFrame(fuzzing::session().receiver, frame, Endpoint::maximumPayloadBytes);
  if (opened != payload) std::abort();
  // The same frame again is a replay.
  if (!refused(frame, Endpoint::maximumPayloadBytes)) std::abort();
  return 0;
}
