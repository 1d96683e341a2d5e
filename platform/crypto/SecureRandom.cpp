#include "platform/crypto/SecureRandom.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

void fillRandom(std::span<std::uint8_t> buffer) {
  constexpr std::size_t chunk = 1u << 20;
  for (std::size_t done = 0; done < buffer.size();) {
    std::size_t n = std::min(chunk, buffer.size() - done);
    detail::check(RAND_bytes(buffer.data() + done, static_cast<int>(n)));
    done += n;
  }
}

namespace {
std::atomic<unsigned> publicRandomForkGeneration{0};
}  // namespace

void fillPublicRandom(std::span<std::uint8_t> out) {
  struct Pool {
    std::array<std::uint8_t, 1024> bytes{};
    std::size_t used = 1024;
    unsigned generation = 0;
  };
  if (out.size() > Pool{}.bytes.size()) return fillRandom(out);
  static const bool registered = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { publicRandomForkGeneration.fetch_add(1); }) == 0;
  }();
  thread_local Pool pool;
  const unsigned generation = publicRandomForkGeneration.load();
  if (!registered || generation != pool.generation) {
    pool.used = pool.bytes.size();
    pool.generation = generation;
  }
  if (pool.bytes.size() - pool.used < out.size()) {
    fillRandom(pool.bytes);
    pool.used = 0;
  }
  std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), out.size(), out.begin());
  std::fill_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.used), out.size(), std::uint8_t{0});
  pool.used += out.size();
}

platform::foundation::Bytes randomBytes(std::size_t count) {
  platform::foundation::Bytes out(count);
  fillRandom(out);
  return out;
}

}  // namespace platform::crypto
