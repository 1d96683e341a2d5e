// Feeds arbitrary bytes, read as a DNS-SD TXT record, to the peer
// advertisement's TXT reader. Reading never fails; what it reads must write
// and read back to the same advertisement, in the TXT form and in JSON.
// links: fuzz_Quarn
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnTXTRecord.hpp"

using quarn::QuarnPeerAdvertisement;
using quarn::networking::QuarnTXTRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> txt;
  try {
    txt = QuarnTXTRecord::decode(platform::foundation::ByteView(data, size)).stringDictionary();
  } catch (const quarn::networking::QuarnTXTRecordError&) {
    return 0;
  }
  auto advertisement = QuarnPeerAdvertisement::fromTXTRecord(txt);
  auto written = advertisement.toTXTRecord();
  if (!(QuarnPeerAdvertisement::fromTXTRecord(written) == advertisement)) std::abort();
  auto text = platform::foundation::encodeJson(advertisement.toJson());
  if (!(QuarnPeerAdvertisement::fromJson(platform::foundation::parseJson(text)) == advertisement)) std::abort();
  if (advertisement.directTransports().size() > 3) std::abort();
  for (const auto& transport : advertisement.directTransports())
    if (transport.port == 0) std::abort();
  return 0;
}
