// Speed of media payload sealing and of the sequence allocator, each figure
// beside its limit measured in the same run:
// - sealing and opening video payloads of 1,320 bytes and 16 KiB with the
//   header as additional data, against OpenSSL's AES-256-GCM through one
//   pre-keyed context doing the same work into a ready buffer: ratio limits
//   0.8 (1,320 bytes) and 0.9 (16 KiB); allocations per packet, limit 1 (the
//   output buffer);
// - one reservation of the sequence allocator, from 1 and from 8 threads,
//   beside an uncontended atomic increment (reported, no fixed ratio).
// links: TavrinKit
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "TavrinKit/security/TavrinMediaSecurity.hpp"
#include "bench/CountingAllocator.hpp"

using namespace tavrin::kit;
using platform::foundation::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The baseline: one EVP context keyed once; per packet only the nonce, the
// 65 header bytes, the payload and the tag.
struct OpenSSLBaseline {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  explicit OpenSSLBaseline(const Bytes& key) { EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr); }
  ~OpenSSLBaseline() { EVP_CIPHER_CTX_free(ctx); }
  void seal(const std::uint8_t* nonce, const std::uint8_t* aad, int aadLength, const std::uint8_t* in, int length,
            std::uint8_t* out) {
    int n = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1);
    EVP_EncryptUpdate(ctx, nullptr, &n, aad, aadLength);
    EVP_EncryptUpdate(ctx, out, &n, in, length);
    EVP_EncryptFinal_ex(ctx, out + length, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + length);
  }
  bool open(const std::uint8_t* nonce, const std::uint8_t* aad, int aadLength, const std::uint8_t* in, int length,
            std::uint8_t* out) {
    int n = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0);
    EVP_DecryptUpdate(ctx, nullptr, &n, aad, aadLength);
    EVP_DecryptUpdate(ctx, out, &n, in, length);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(in + length));
    return EVP_DecryptFinal_ex(ctx, out + length, &n) > 0;
  }
};

void mediaSealAndOpen(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const double limit = size <= 1320 ? 0.8 : 0.9;
  const Bytes sessionKey(32, 0x5C);
  const TavrinMediaPacketKey key(
      TavrinMediaSecurityContext(sessionKey, nullptr, /*authenticatesPacketHeaders=*/true));
  OpenSSLBaseline baseline(sessionKey);
  tavrin::wire::FrameHeader header({.streamID = 1, .sequenceNumber = 0, .timestamp = 1000, .fragmentIndex = 0,
                                    .fragmentCount = 1, .payloadLength = static_cast<std::uint32_t>(size), .contentRect = {}});
  Bytes plain(size, 0xA5), baselineOut(size + 16), baselineBack(size + 16);
  constexpr int batch = 64;
  double sealSeconds = 0, openSeconds = 0, baseSealSeconds = 0, baseOpenSeconds = 0;
  std::uint64_t sealAllocations = 0, openAllocations = 0, packets = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      header.sequenceNumber += 1;
      auto t0 = Clock::now();
      std::uint64_t a0 = gAllocations.load(std::memory_order_relaxed);
      Bytes sealed = TavrinMediaSecurity::encryptVideoPayload(plain, header, key, TavrinMediaDirection::hostToClient);
      std::uint64_t a1 = gAllocations.load(std::memory_order_relaxed);
      auto t1 = Clock::now();
      Bytes back = TavrinMediaSecurity::decryptVideoPayload(sealed, header, key, TavrinMediaDirection::hostToClient);
      std::uint64_t a2 = gAllocations.load(std::memory_order_relaxed);
      auto t2 = Clock::now();
      benchmark::DoNotOptimize(back.data());
      auto nonce = TavrinMediaSecurity::videoNonceInputBytes(header, TavrinMediaDirection::hostToClient);
      std::uint8_t aad[tavrin::wire::tavrinHeaderSize];
      header.serialize(std::span<std::uint8_t>(aad));
      auto t3 = Clock::now();
      baseline.seal(nonce.data(), aad, sizeof aad, plain.data(), static_cast<int>(size), baselineOut.data());
      auto t4 = Clock::now();
      bool ok = baseline.open(nonce.data(), aad, sizeof aad, baselineOut.data(), static_cast<int>(size),
                              baselineBack.data());
      auto t5 = Clock::now();
      benchmark::DoNotOptimize(ok);
      sealSeconds += seconds(t1 - t0);
      openSeconds += seconds(t2 - t1);
      baseSealSeconds += seconds(t4 - t3);
      baseOpenSeconds += seconds(t5 - t4);
      sealAllocations += a1 - a0;
      openAllocations += a2 - a1;
      ++packets;
    }
  }
  const double n = static_cast<double>(packets);
  state.SetBytesProcessed(static_cast<std::int64_t>(packets * size * 2));
  state.counters["sealNs"] = sealSeconds / n * 1e9;
  state.counters["openNs"] = openSeconds / n * 1e9;
  state.counters["opensslSealNs"] = baseSealSeconds / n * 1e9;
  state.counters["opensslOpenNs"] = baseOpenSeconds / n * 1e9;
  state.counters["sealRatio"] = baseSealSeconds / sealSeconds;
  state.counters["openRatio"] = baseOpenSeconds / openSeconds;
  state.counters["ratioLimit"] = limit;
  state.counters["sealAllocs"] = static_cast<double>(sealAllocations) / n;
  state.counters["openAllocs"] = static_cast<double>(openAllocations) / n;
  state.counters["allocsLimit"] = 1;
}
BENCHMARK(mediaSealAndOpen)->Arg(1320)->Arg(16384)->UseRealTime();

TavrinMediaPacketSequenceAllocator gAllocator(0);
std::atomic<std::uint64_t> gCounter{0};

// One reservation of one number; streams per thread, so 8 threads contend on
// the lock only, never on a counter.
void sequenceReserve(benchmark::State& state) {
  const auto stream = static_cast<std::uint16_t>(state.thread_index());
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(gAllocator.reserve(1, TavrinMediaPacketSequenceDomain::video, stream));
    } catch (const TavrinMediaSequenceError&) {
      state.SkipWithError("sequence space exhausted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(sequenceReserve)->Threads(1)->Threads(8)->UseRealTime();

// The reference: one uncontended atomic increment.
void atomicIncrement(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gCounter.fetch_add(1, std::memory_order_relaxed));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(atomicIncrement)->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
