// The priority input lane's frame decoder on arbitrary bytes, under the keys
// of one fixed session. The first byte picks the mode:
// - even: the rest is a received frame; decoding either throws the library's
//   error or gives a non-empty payload within the limit;
// - odd: the rest is a payload, sealed into a frame by the other end; the
//   second byte either leaves the frame whole (it must open to the payload,
//   and once only) or names a byte to change (it must then be refused).
// links: Quarn_session
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Error.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
namespace crypto = platform::crypto;
using Endpoint = QuarnPriorityInputEndpoint;

crypto::P256PrivateKey fixedKey(std::uint8_t seed) {
  fd::Bytes raw(crypto::P256PrivateKey::rawByteCount, 0);
  raw[0] = 0x11;
  raw.back() = seed;
  return crypto::P256PrivateKey::fromRawRepresentation(raw);
}

QuarnSessionHello fixedHello(const char* name, std::uint8_t seed, const crypto::P256PrivateKey& ephemeral) {
  auto publicKey = fixedKey(seed).publicKey().x963Representation();
  QuarnSessionHello::Identity block{QuarnIdentitySigning::keyID(publicKey), publicKey,
                                    ephemeral.publicKey().x963Representation(), 1'700'000'000'000,
                                    std::string("nonce-") + name, fd::Bytes{0x30, 0x00}};
  const auto deviceID = *fd::UUID::parse(seed == 1 ? "6F9619FF-8B86-D011-B42D-00C04FC964FF"
                                                   : "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  QuarnPeerAdvertisement advertisement(3, deviceID, block.keyID, DeviceType::mac);
  return QuarnSessionHello(deviceID, name, DeviceType::mac, 3, advertisement, {"quarn.session-security.v2"},
                           std::nullopt, block);
}

struct Session {
  crypto::P256PrivateKey initiatorKey = fixedKey(3);
  crypto::P256PrivateKey receiverKey = fixedKey(4);
  QuarnSessionHello initiatorHello = fixedHello("initiator", 1, initiatorKey);
  QuarnSessionHello receiverHello = fixedHello("receiver", 2, receiverKey);
  QuarnSessionSecurityContext sender{QuarnSessionRole::initiator, initiatorHello, receiverHello, initiatorKey,
                                     QuarnSessionCipherMode::sequencedV2};
  QuarnSessionSecurityContext receiver{QuarnSessionRole::receiver, receiverHello, initiatorHello, receiverKey,
                                       QuarnSessionCipherMode::sequencedV2};
};

Session& session() {
  static Session shared;
  return shared;
}

bool refused(const fd::Bytes& frame, std::int64_t limit) {
  try {
    (void)Endpoint::decodeFrame(session().receiver, frame, limit);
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
      auto payload = Endpoint::decodeFrame(session().receiver, frame, limit);
      if (payload.empty() || static_cast<std::int64_t>(payload.size()) > limit) std::abort();
    } catch (const fd::Error&) {
    }
    return 0;
  }
  fd::Bytes payload(data + 2, data + size);
  fd::Bytes frame;
  try {
    frame = Endpoint::encodeFrame(session().sender, payload);
  } catch (const fd::Error&) {
    if (!payload.empty() && static_cast<std::int64_t>(payload.size()) <= Endpoint::maximumPayloadBytes) std::abort();
    return 0;
  }
  if (frame.size() > payload.size() + Endpoint::frameOverhead) std::abort();
  if (data[1] >= 128) {
    // A changed byte anywhere in the frame is refused.
    const std::size_t at = (static_cast<std::size_t>(data[1]) * 7919u + size) % frame.size();
    frame[at] ^= static_cast<std::uint8_t>(1u << (size % 8));
    if (!refused(frame, Endpoint::maximumPayloadBytes)) std::abort();
    return 0;
  }
  auto opened = Endpoint::decodeFrame(session().receiver, frame, Endpoint::maximumPayloadBytes);
  if (opened != payload) std::abort();
  // The same frame again is a replay.
  if (!refused(frame, Endpoint::maximumPayloadBytes)) std::abort();
  return 0;
}
