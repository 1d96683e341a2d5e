#include "TavrinKit/model/detail/ImageHeaders.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/foundation/ByteCoding.hpp"

namespace tavrin::kit::detail {
namespace {

using platform::foundation::ByteReader;
using platform::foundation::ByteView;

bool bytesStartWith(ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool fourCC(ByteView tag, std::string_view name) {
  return tag.size() == 4 && std::memcmp(tag.data(), name.data(), 4) == 0;
}

// Runs a reader, turning a read past the end into no value.
template <typename Read>
std::optional<ImageHeader> guarded(Read read) {
  try {
    return read();
  } catch (const ByteReader::OutOfBounds&) {
    return std::nullopt;
  }
}

constexpr std::int64_t maximumCount = 1 << 20;

}  // namespace

std::optional<ImageHeader> readPNGHeader(ByteView bytes) {
  static constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};
  if (!bytesStartWith(bytes, signature)) return std::nullopt;
  return guarded([&]() -> std::optional<ImageHeader> {
    ByteReader reader(bytes.subspan(8));
    if (reader.u32be() != 13 || !fourCC(reader.bytes(4), "IHDR")) return std::nullopt;
    ImageHeader header{ImageContainer::png, reader.u32be(), reader.u32be(), 1};
    if (header.width > 0x7FFFFFFF || header.height > 0x7FFFFFFF) return std::nullopt;
    reader.skip(5 + 4);  // the rest of IHDR and its CRC
    // An animation control chunk comes before the image data; stop there.
    while (reader.remaining() >= 8) {
      const auto length = reader.u32be();
      const auto type = reader.bytes(4);
      if (fourCC(type, "IDAT") || fourCC(type, "IEND")) break;
      if (fourCC(type, "acTL") && length >= 8) {
        const auto frames = reader.u32be();
        if (frames == 0) return std::nullopt;
        header.imageCount = std::min<std::int64_t>(frames, maximumCount);
        break;
      }
      reader.skip(length);
      reader.skip(4);
    }
    return header;
  });
}

std::optional<ImageHeader> readJPEGHeader(ByteView bytes) {
  if (!bytesStartWith(bytes, "\xFF\xD8")) return std::nullopt;
  return guarded([&]() -> std::optional<ImageHeader> {
    ByteReader reader(bytes.subspan(2));
    while (true) {
      if (reader.u8() != 0xFF) return std::nullopt;
      std::uint8_t marker = reader.u8();
      while (marker == 0xFF) marker = reader.u8();  // fill bytes
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
      if (marker == 0xD9 || marker == 0xDA) return std::nullopt;          // no frame header before the scan
      const auto length = reader.u16be();
      if (length < 2) return std::nullopt;
      const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frameHeader) {
        if (length < 8) return std::nullopt;
        reader.skip(1);  // sample precision
        const std::int64_t height = reader.u16be();
        const std::int64_t width = reader.u16be();
        return ImageHeader{ImageContainer::jpeg, width, height, 1};
      }
      reader.skip(length - 2u);
    }
  });
}

std::optional<ImageHeader> readGIFHeader(ByteView bytes) {
  if (!bytesStartWith(bytes, "GIF87a") && !bytesStartWith(bytes, "GIF89a")) return std::nullopt;
  return guarded([&]() -> std::optional<ImageHeader> {
    ByteReader reader(bytes.subspan(6));
    ImageHeader header{ImageContainer::gif, reader.u16le(), reader.u16le(), 0};
    const auto flags = reader.u8();
    reader.skip(2);
    if (flags & 0x80) reader.skip(3u << ((flags & 0x07) + 1));
    const auto skipSubBlocks = [&] {
      while (const auto size = reader.u8()) reader.skip(size);
    };
    while (!reader.atEnd()) {
      const auto introducer = reader.u8();
      if (introducer == 0x3B) break;  // trailer
      if (introducer == 0x21) {
        reader.skip(1);  // label
        skipSubBlocks();
      } else if (introducer == 0x2C) {
        reader.skip(8);
        const auto imageFlags = reader.u8();
        if (imageFlags & 0x80) reader.skip(3u << ((imageFlags & 0x07) + 1));
        reader.skip(1);  // LZW minimum code size
        skipSubBlocks();
        if (++header.imageCount > maximumCount) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    if (header.imageCount == 0) return std::nullopt;
    return header;
  });
}

std::optional<ImageHeader> readWebPHeader(ByteView bytes) {
  if (bytes.size() < 12 || !bytesStartWith(bytes, "RIFF") || !fourCC(bytes.subspan(8, 4), "WEBP")) return std::nullopt;
  return guarded([&]() -> std::optional<ImageHeader> {
    ByteReader reader(bytes.subspan(12));
    std::optional<ImageHeader> header;
    bool animated = false;
    std::int64_t frames = 0;
    while (reader.remaining() >= 8) {
      const auto type = reader.bytes(4);
      const auto size = reader.u32le();
      const auto chunk = reader.bytes(std::min<std::size_t>(size, reader.remaining()));
      ByteReader body(chunk);
      if (!header && fourCC(type, "VP8X")) {
        const auto flags = body.u8();
        body.skip(3);
        const auto b = body.bytes(6);
        const std::int64_t width = 1 + (b[0] | (b[1] << 8) | (b[2] << 16));
        const std::int64_t height = 1 + (b[3] | (b[4] << 8) | (b[5] << 16));
        header = ImageHeader{ImageContainer::webp, width, height, 1};
        animated = (flags & 0x02) != 0;
        if (!animated) break;
      } else if (!header && fourCC(type, "VP8 ")) {
        body.skip(3);  // frame tag
        const auto start = body.bytes(3);
        if (start[0] != 0x9D || start[1] != 0x01 || start[2] != 0x2A) return std::nullopt;
        const std::int64_t width = body.u16le() & 0x3FFF;
        const std::int64_t height = body.u16le() & 0x3FFF;
        return ImageHeader{ImageContainer::webp, width, height, 1};
      } else if (!header && fourCC(type, "VP8L")) {
        if (body.u8() != 0x2F) return std::nullopt;
        const auto bits = body.u32le();
        return ImageHeader{ImageContainer::webp, 1 + static_cast<std::int64_t>(bits & 0x3FFF),
                           1 + static_cast<std::int64_t>((bits >> 14) & 0x3FFF), 1};
      } else if (animated && fourCC(type, "ANMF")) {
        if (++frames > maximumCount) return std::nullopt;
      }
      if (size & 1) {
        if (reader.atEnd()) break;
        reader.skip(1);  // chunks are padded to an even size
      }
    }
    if (!header) return std::nullopt;
    if (animated) {
      if (frames == 0) return std::nullopt;
      header->imageCount = frames;
    }
    return header;
  });
}

std::optional<ImageHeader> readTIFFHeader(ByteView bytes) {
  const bool little = bytesStartWith(bytes, std::string_view("II\x2A\x00", 4));
  const bool big = bytesStartWith(bytes, std::string_view("MM\x00\x2A", 4));
  if (!little && !big) return std::nullopt;
  return guarded([&]() -> std::optional<ImageHeader> {
    const auto at = [&](std::size_t offset) {
      if (offset > bytes.size()) throw ByteReader::OutOfBounds();
      return ByteReader(bytes.subspan(offset));
    };
    const auto u16 = [&](ByteReader& r) { return little ? r.u16le() : r.u16be(); };
    const auto u32 = [&](ByteReader& r) { return little ? r.u32le() : r.u32be(); };
    auto start = at(4);
    std::uint32_t offset = u32(start);
    std::set<std::uint32_t> seen;
    ImageHeader header{ImageContainer::tiff, 0, 0, 0};
    while (offset != 0) {
      if (!seen.insert(offset).second || header.imageCount >= 4096) return std::nullopt;  // a loop or a flood
      auto ifd = at(offset);
      const auto count = u16(ifd);
      if (header.imageCount == 0) {
        for (unsigned i = 0; i < count; ++i) {
          const auto tag = u16(ifd);
          const auto type = u16(ifd);
          const auto values = u32(ifd);
          auto value = ByteReader(ifd.bytes(4));
          if ((tag != 256 && tag != 257) || values != 1) continue;
          std::int64_t number = 0;
          if (type == 3) number = u16(value);       // SHORT
          else if (type == 4) number = u32(value);  // LONG
          else return std::nullopt;
          (tag == 256 ? header.width : header.height) = number;
        }
      } else {
        ifd.skip(12u * count);
      }
      ++header.imageCount;
      offset = u32(ifd);
    }
    if (header.imageCount == 0) return std::nullopt;
    return header;
  });
}

std::optional<ImageHeader> readHEIFHeader(ByteView bytes) {
  // An ISO media file whose first box is the file type box of an image brand.
  if (bytes.size() < 16 || !fourCC(bytes.subspan(4, 4), "ftyp")) return std::nullopt;
  static constexpr std::string_view brands[] = {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"};
  const auto major = bytes.subspan(8, 4);
  if (std::none_of(std::begin(brands), std::end(brands), [&](std::string_view b) { return fourCC(major, b); }))
    return std::nullopt;
  heif_context* context = heif_context_alloc();
  if (!context) return std::nullopt;
  std::optional<ImageHeader> result;
  // Parses the boxes only; no image is decoded.
  const auto error = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
  if (error.code == heif_error_Ok) {
    const int count = heif_context_get_number_of_top_level_images(context);
    heif_image_handle* handle = nullptr;
    if (count > 0 && heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
      result = ImageHeader{ImageContainer::heif, heif_image_handle_get_width(handle),
                           heif_image_handle_get_height(handle), count};
      heif_image_handle_release(handle);
    }
  }
  heif_context_free(context);
  return result;
}

std::optional<ImageHeader> readImageHeader(ByteView bytes) {
  for (auto read : {readPNGHeader, readJPEGHeader, readGIFHeader, readWebPHeader, readTIFFHeader}) {
    if (auto header = read(bytes)) return header;
  }
  return readHEIFHeader(bytes);
}

}  // namespace tavrin::kit::detail
