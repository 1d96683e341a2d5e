// Feeds arbitrary JSON text to the lenient candidate list reader. A list
// comes back only from an array of objects, never longer than the array;
// written out again and read back, it must give the same list.
// links: fuzz_Quarn
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"
#include "platform/foundation/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::foundation::Json value;
  try {
    value = platform::foundation::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const platform::foundation::JsonDecodingError&) {
    return 0;
  }
  auto candidates = quarn::readRemoteCandidateList(&value);
  if (!candidates.empty() && !quarn::isArrayOfObjects(&value)) std::abort();
  if (value.is_array() && candidates.size() > value.size()) std::abort();
  auto written = quarn::writeRemoteCandidateList(candidates);
  if (quarn::readRemoteCandidateList(&written) != candidates) std::abort();
  return 0;
}
