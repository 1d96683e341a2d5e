// Decodes arbitrary text as the body record that the first byte selects (a
// control kind byte, or one of the nested records). A body that decodes must
// write JSON that decodes again and writes the same text; the derived
// operations of the record run on each decoded value. Anything else must fail
// with a JSON decoding error.
// links: fuzz_tavrin_wire
// fuzz-options: -max_len=1048576 -timeout=2
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/testing/WireBodyRegistry.hpp"

using namespace tavrin::wire;
namespace pf = platform::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto& records = testing::wireBodyRecords();
  const testing::WireBodyRecord* record = nullptr;
  if (auto kind = controlMessageTypeFromRawValue(data[0])) record = testing::wireBodyRecordForKind(*kind);
  if (!record) record = &records[data[0] % records.size()];

  const ControlMessage message(record->kind.value_or(ControlMessageType::featureEnvelope), pf::Bytes(data + 1, data + size));
  Json first;
  try {
    first = record->roundTrip(pf::parseJson(pf::ByteView(message.payload)));
  } catch (const pf::JsonDecodingError&) {
    return 0;
  }
  const auto text = pf::encodeJson(first);
  Json second;
  try {
    second = record->roundTrip(pf::parseJson(text));
  } catch (const pf::Error&) {
    std::abort();  // what was written must read back
  }
  if (pf::encodeJson(second) != text) std::abort();
  return 0;
}
