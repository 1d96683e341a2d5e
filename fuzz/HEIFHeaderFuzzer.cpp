// Feeds arbitrary bytes to the HEIF header reader of the remote image validator.
// links: fuzz_tavrin_kit_payloads
#include "ImageHeaderFuzzing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzing::fuzzImageHeader<tavrin::kit::detail::readHEIFHeader>(data, size);
}
