// Peer bodies are bounded in nesting: a deeply nested body fails to decode
// instead of recursing without end. (That an object of 8n keys parses in
// about 8 times the time of n keys is shown by bench/ControlMessageBenchmark.)
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

TEST(PeerJsonDepthTest, DeeplyNestedBodiesFailWithoutRecursingFurther) {
  for (std::size_t depth : {257u, 100'000u}) {
    SCOPED_TRACE(depth);
    std::string text(depth, '[');
    text.append(depth, ']');
    ControlMessage message(ControlMessageType::featureEnvelope, pf::utf8Bytes(text));
    EXPECT_THROW((void)message.decode<TavrinRuntimeCapabilities>(), pf::JsonDecodingError);
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    EXPECT_THROW((void)pf::parseJson(objects), pf::JsonDecodingError);
  }
}

}  // namespace
}  // namespace tavrin::wire
