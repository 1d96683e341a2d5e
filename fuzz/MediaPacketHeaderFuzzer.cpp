// Feeds arbitrary bytes to the three media packet header readers (video,
// mosaic, audio). Each answers no value or a header; a header writes back to
// the very bytes it was read from, the audio header's reserved byte included,
// and reads back equal.
// links: fuzz_tavrin_wire
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tavrin-wire/AudioPacketHeader.hpp"
#include "tavrin-wire/FrameHeader.hpp"
#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"

using namespace tavrin::wire;
using platform::foundation::ByteView;

namespace {

template <typename Header>
void check(ByteView input, std::size_t size) {
  auto header = Header::deserialize(input);
  if (!header) return;
  auto bytes = header->serialize();
  if (bytes.size() != size) std::abort();
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != input[i]) std::abort();
  }
  auto again = Header::deserialize(bytes);
  if (!again || !(*again == *header)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  check<FrameHeader>(input, tavrinHeaderSize);
  check<TavrinMosaicPacketHeader>(input, tavrinMosaicHeaderSize);
  check<AudioPacketHeader>(input, tavrinAudioHeaderSize);
  if (auto h = FrameHeader::deserialize(input); h && !h->hasValidContentRect()) std::abort();
  return 0;
}
