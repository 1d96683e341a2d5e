#include "Quarn/wire-format/QuarnProtocolConstants.hpp"

namespace quarn {

int quarnPayloadSize(int maxPacketSize) {
  // Compute in 64 bits so that a very negative argument cannot overflow.
  const long long budget = static_cast<long long>(maxPacketSize) - quarnHeaderSize - quarnMediaAuthTagSize;
  if (budget > 0) return static_cast<int>(budget);
  return quarnDefaultMaxPacketSize - quarnHeaderSize - quarnMediaAuthTagSize;
}

bool quarnShouldValidatePayloadChecksum(bool isEncrypted, std::uint32_t checksum) {
  return !isEncrypted || checksum != 0;
}

}  // namespace quarn
