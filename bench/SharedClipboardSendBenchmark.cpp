// Speed of one clipboard send of 256 KiB of text: validating the payload,
// cutting it into 64 chunks, sealing each and building its update message,
// beside the bare work on the same bytes measured in the same run (OpenSSL's
// AES-256-GCM through one pre-keyed context, then OpenSSL's Base64 of the
// sealed bytes). Ratio limit 0.5: the send takes at most twice the bare work.
// links: TavrinKit
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>

#include "TavrinKit/clipboard/TavrinSharedClipboardUpdateMessages.hpp"

using namespace tavrin::kit;
using platform::foundation::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t payloadSize = 262'144;
constexpr double ratioLimit = 0.5;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct BareWork {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes sealed = Bytes(payloadSize + 28);
  std::string text = std::string(4 * ((payloadSize + 28 + 2) / 3) + 1, '\0');
  explicit BareWork(const Bytes& key) { EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr); }
  ~BareWork() { EVP_CIPHER_CTX_free(ctx); }
  std::size_t run(const Bytes& plain) {
    int n = 0;
    std::uint8_t* out = sealed.data();
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, out, 1);  // the first 12 bytes serve as the nonce
    EVP_EncryptUpdate(ctx, out + 12, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out + 12 + plain.size(), &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plain.size());
    return static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), sealed.data(),
                                                    static_cast<int>(sealed.size())));
  }
};

void sharedClipboardSend(benchmark::State& state) {
  const Bytes key(32, 0x5C);
  const TavrinMediaSecurityContext context(key, nullptr, false);
  Bytes text(payloadSize);
  for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<std::uint8_t>('a' + k % 26);
  const SharedClipboardRepresentation representation{SharedClipboardRepresentationKind::text, "public.utf8-plain-text",
                                                     std::nullopt, static_cast<std::int64_t>(payloadSize)};
  const TavrinSharedClipboardLocalSend send{{representation, text}, {42, platform::foundation::UUID::random()}};
  BareWork bare(key);
  double sendSeconds = 0, bareSeconds = 0;
  std::uint64_t sends = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto messages = TavrinSharedClipboard::makeUpdateMessages(send, 1'700'000'000'000, context);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(messages.data());
    auto encoded = bare.run(text);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(encoded);
    if (messages.size() != 64) state.SkipWithError("expected 64 messages");
    sendSeconds += seconds(t1 - t0);
    bareSeconds += seconds(t2 - t1);
    ++sends;
  }
  const double n = static_cast<double>(sends);
  state.SetBytesProcessed(static_cast<std::int64_t>(sends * payloadSize));
  state.counters["sendUs"] = sendSeconds / n * 1e6;
  state.counters["aesGcmBase64Us"] = bareSeconds / n * 1e6;
  state.counters["ratio"] = bareSeconds / sendSeconds;
  state.counters["ratioLimit"] = ratioLimit;
}
BENCHMARK(sharedClipboardSend)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
