// Feeds arbitrary bytes to the DNS-SD TXT record decoder. The first byte
// picks the decoder's limits; the rest is the record. A record that decodes
// within the standard limits must encode back to exactly the same bytes.
// links: fuzz_quarn_networking
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quarn-networking/QuarnTXTRecord.hpp"

using quarn::networking::QuarnTXTRecord;
using quarn::networking::QuarnTXTRecordError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  platform::foundation::ByteView wire(data + 1, size - 1);
  const bool standardLimits = (mode & 1) == 0;
  const std::int64_t maxBytes = standardLimits ? QuarnTXTRecord::maximumEncodedBytes : (mode & 2 ? -1 : 1 << 20);
  const std::int64_t maxEntries = standardLimits ? QuarnTXTRecord::maximumEntryCount : (mode >> 2) - 8;
  try {
    auto record = QuarnTXTRecord::decode(wire, maxBytes, maxEntries);
    (void)record.stringDictionary();
    if (record.entries().size() > static_cast<std::size_t>(std::max<std::int64_t>(0, maxEntries))) std::abort();
    if (standardLimits) {
      auto encoded = record.encodedData();
      if (encoded.size() != wire.size() || !std::equal(encoded.begin(), encoded.end(), wire.begin())) std::abort();
      // Rebuilding from the entries passes every check again.
      if (!(QuarnTXTRecord(record.entries()) == record)) std::abort();
    }
  } catch (const QuarnTXTRecordError&) {
    // Refused input is the expected outcome for most bytes.
  }
  return 0;
}
