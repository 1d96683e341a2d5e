// Known answers for SHA-256 (FIPS 180-4 examples) and HMAC-SHA256 (RFC 4231).
#include <gtest/gtest.h>

#include "platform/crypto/HMAC.hpp"
#include "platform/crypto/SHA256.hpp"

namespace {

using platform::foundation::Bytes;
using platform::foundation::hexLower;
using platform::foundation::parseHex;
using platform::foundation::utf8Bytes;
using namespace platform::crypto;

TEST(SHA256Test, KnownAnswersInOneCallAndIncrementally) {
  struct Row {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Row rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto bytes = utf8Bytes(row.message);
    EXPECT_EQ(SHA256::hexDigest(bytes), row.digest);
    // Fed in uneven pieces, the same digest; the hasher starts over after finalize.
    SHA256 h;
    for (std::size_t i = 0; i < bytes.size();) {
      std::size_t n = std::min<std::size_t>(bytes.size() - i, 1 + i % 97);
      h.update(platform::foundation::ByteView(bytes).subspan(i, n));
      i += n;
    }
    EXPECT_EQ(hexLower(h.finalize()), row.digest);
    EXPECT_EQ(hexLower(h.finalize()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  }
}

TEST(HMACSHA256Test, RFC4231Vectors) {
  struct Row {
    const char* name;
    Bytes key;
    Bytes data;
    const char* mac;
  };
  const Row rows[] = {
      {"case 1", Bytes(20, 0x0b), utf8Bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", utf8Bytes("Jefe"), utf8Bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 6 (key longer than a block)", Bytes(131, 0xaa),
       utf8Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto mac = HMACSHA256::authenticationCode(row.key, row.data);
    EXPECT_EQ(hexLower(mac), row.mac);
    EXPECT_TRUE(HMACSHA256::isValidAuthenticationCode(mac, row.key, row.data));
    mac[31] ^= 1;
    EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(mac, row.key, row.data));
    mac.pop_back();
    EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(mac, row.key, row.data));
  }
  // An empty key is a valid HMAC key.
  EXPECT_EQ(hexLower(HMACSHA256::authenticationCode({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
