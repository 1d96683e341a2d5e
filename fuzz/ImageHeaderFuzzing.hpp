// The body shared by the image header fuzzers: one reader of
// tavrin::kit::detail answers no value or a header whose sizes are never
// negative and whose image count is at least 1; the validator then runs on
// the same bytes under the widest limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TavrinKit/model/TavrinRemoteImageValidator.hpp"
#include "TavrinKit/model/detail/ImageHeaders.hpp"

namespace fuzzing {

template <auto Read>
int fuzzImageHeader(const std::uint8_t* data, std::size_t size) {
  const platform::foundation::ByteView bytes(data, size);
  if (auto header = Read(bytes)) {
    if (header->width < 0 || header->height < 0 || header->imageCount < 1) __builtin_trap();
  }
  namespace validator = tavrin::kit::TavrinRemoteImageValidator;
  (void)validator::isValid(bytes, validator::Limits::hostWallpaper());
  return 0;
}

}  // namespace fuzzing
