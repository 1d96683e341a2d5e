#include "QuarnPlatformAdapters/QuarnProtectedIdentityFile.hpp"

#include <algorithm>
#include <array>

#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"
#include "platform/foundation/ByteCoding.hpp"

namespace quarn::adapters {

namespace {
constexpr std::array<std::uint8_t, 8> kMagic{'Q', 'R', 'A', 'N', 'I', 'D', 0, 0};
constexpr std::uint16_t kProtectionFlags = 1;
}  // namespace

platform::foundation::Bytes QuarnProtectedIdentityFile::encode(platform::foundation::ByteView protectedBytes) {
  if (protectedBytes.size() > static_cast<std::size_t>(maximumProtectedBytes))
    throw QuarnIdentityKeyStorageError::corrupted("Protected identity payload is too large.");
  platform::foundation::ByteWriter writer;
  writer.bytes(kMagic);
  writer.u16be(currentVersion);
  writer.u16be(kProtectionFlags);
  writer.u32be(static_cast<std::uint32_t>(protectedBytes.size()));
  writer.bytes(protectedBytes);
  return std::move(writer).take();
}

platform::foundation::Bytes QuarnProtectedIdentityFile::decode(platform::foundation::ByteView file) {
  if (file.size() < headerSize) throw QuarnIdentityKeyStorageError::corrupted("Identity file header is truncated.");
  platform::foundation::ByteReader reader(file);
  auto magic = reader.bytes(kMagic.size());
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin()))
    throw QuarnIdentityKeyStorageError::corrupted("Identity file magic is invalid.");
  auto version = reader.u16be();
  if (version != currentVersion) throw QuarnIdentityKeyStorageError::unsupportedVersion(version);
  if (reader.u16be() != kProtectionFlags)
    throw QuarnIdentityKeyStorageError::corrupted("Identity file protection flags are invalid.");
  auto length = reader.u32be();
  if (length > maximumProtectedBytes || reader.remaining() != length)
    throw QuarnIdentityKeyStorageError::corrupted("Identity file payload length is invalid.");
  auto payload = reader.rest();
  return platform::foundation::Bytes(payload.begin(), payload.end());
}

}  // namespace quarn::adapters
