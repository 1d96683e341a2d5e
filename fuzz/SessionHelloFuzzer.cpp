// A received session hello on arbitrary bytes, from its JSON text through
// validation. Decoding either throws the library's error or gives a hello
// that encodes and decodes to itself; validation either refuses with an
// error or accepts, and a hello once accepted is refused as a replay.
// links: fuzz_Quarn
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "Quarn/session/QuarnSessionHelloValidator.hpp"
#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

namespace {

// The validator's clock: the timestamp of the seed hellos.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fd = platform::foundation;
  using namespace quarn;
  // The transport bounds a hello frame; nested input is bounded by the parser.
  if (size > 64 * 1024) return 0;
  std::optional<QuarnSessionHello> hello;
  try {
    hello = QuarnSessionHello::fromJson(
        fd::parseJson(std::string_view(reinterpret_cast<const char*>(data), size), {.maxDepth = 32}));
  } catch (const fd::Error&) {
    return 0;
  }
  if (!(QuarnSessionHello::fromJson(fd::parseJson(fd::encodeJson(hello->toJson()))) == *hello)) std::abort();

  auto protector = std::make_shared<QuarnReplayProtector>(
      QuarnSessionHelloValidator::sharedReplayAllowedClockSkewMs, 16,
      QuarnSessionHelloValidator::sharedReplayMaxNonceLength, [] { return kNowMs; },
      QuarnReplayProtector::Mode::keepLiveNonces);
  QuarnSessionHelloValidator validator(protector);
  try {
    auto validated = validator.validateDetailedNow(*hello, "fuzz");
    if (!(validated.hello == *hello)) std::abort();
  } catch (const fd::Error&) {
    return 0;
  }
  try {
    (void)validator.validateDetailedNow(*hello, "fuzz");
  } catch (const QuarnSessionHelloError& error) {
    if (error.errorCase() != QuarnSessionHelloError::Case::replayRejected) std::abort();
    return 0;
  }
  std::abort();  // accepted twice
}
