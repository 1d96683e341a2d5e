// The protected identity file's reader on arbitrary bytes: it returns the
// payload or throws the storage error, never anything else; what it returns
// encodes back to the input.
// links: fuzz_quarn_identity_file

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"
#include "QuarnPlatformAdapters/QuarnProtectedIdentityFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quarn::adapters::QuarnProtectedIdentityFile;
  platform::foundation::ByteView input(data, size);
  try {
    auto payload = QuarnProtectedIdentityFile::decode(input);
    auto again = QuarnProtectedIdentityFile::encode(payload);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  } catch (const quarn::QuarnIdentityKeyStorageError&) {
  }
  return 0;
}
