#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "Quarn/transfer/QuarnTransferConfiguration.hpp"
#include "Quarn/transfer/QuarnTransferControlMessage.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/QuarnTransferLimits.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using quarn::QuarnTransferControlMessage;
using quarn::QuarnTransferOffer;
using Kind = quarn::QuarnTransferControlMessageKind;
namespace pf = platform::foundation;

// The canonical description the independent checker prints.
std::string describeOffer(const QuarnTransferOffer& o) {
  std::string md;
  for (const auto& [k, v] : o.metadata) md += (md.empty() ? "" : ",") + k + ":" + v;
  return "{id=" + o.id.uuidString() + " logicalName=" + o.logicalName + " byteLength=" + std::to_string(o.byteLength) +
         " contentType=" + o.contentType.value_or("-") + " sha256Hex=" + o.sha256Hex.value_or("-") + " metadata=" + md +
         "}";
}

std::string describe(const QuarnTransferControlMessage& m) {
  return "kind=" + std::string(pf::rawValue(m.kind)) +
         " transferID=" + (m.transferID ? m.transferID->uuidString() : "-") +
         " offer=" + (m.offer ? describeOffer(*m.offer) : "-") +
         " resumeOffset=" + (m.resumeOffset ? std::to_string(*m.resumeOffset) : "-") +
         " sha256Hex=" + m.sha256Hex.value_or("-");
}

std::vector<std::string> runChecker(const std::string& mode, const std::string& input) {
  testsupport::TemporaryDirectory dir("transfer-control");
  testsupport::writeText(dir / "input", input);
  const std::string command = "/usr/bin/python3 " QUARN_TRANSFER_TEST_DIR "/python/control_messages.py " + mode +
                              " < " + (dir / "input").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  if (!pipe) return lines;
  std::string current;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    current += buffer;
    if (!current.empty() && current.back() == '\n') {
      current.pop_back();
      lines.push_back(current);
      current.clear();
    }
  }
  EXPECT_EQ(::pclose(pipe), 0);
  return lines;
}

QuarnTransferControlMessage controlMessage(Kind kind, std::optional<pf::UUID> id = std::nullopt) {
  QuarnTransferControlMessage m;
  m.kind = kind;
  m.transferID = id;
  return m;
}

template <typename F>
QuarnTransferControlMessage controlMessage(Kind kind, pf::UUID id, F fill) {
  auto m = controlMessage(kind, id);
  fill(m);
  return m;
}

std::vector<QuarnTransferControlMessage> sampleMessages() {
  const auto id = pf::UUID::random();
  auto offer = QuarnTransferOffer::make(id, "photos/2026/été.heic", 1ull << 40, "image/heic", std::string(64, 'C'),
                                        {{"album", "a/b"}, {"quote", "\"q\"\t\\"}});
  auto bare = QuarnTransferOffer::make(id, "", 0, std::nullopt, std::nullopt, {});
  return {
      controlMessage(Kind::offer, id, [&](auto& m) { m.offer = offer; }),
      controlMessage(Kind::offer, id, [&](auto& m) { m.offer = bare; }),
      controlMessage(Kind::accept, id, [](auto& m) { m.resumeOffset = 0; }),
      controlMessage(Kind::accept, id, [](auto& m) { m.resumeOffset = std::numeric_limits<std::uint64_t>::max(); }),
      controlMessage(Kind::decline, id),
      controlMessage(Kind::cancel, id),
      controlMessage(Kind::complete, id, [](auto& m) { m.sha256Hex = std::string(64, 'e'); }),
      controlMessage(Kind::complete, id),
      controlMessage(Kind::cancel),
  };
}

TEST(QuarnTransferControlMessageTest, TheIndependentReaderReadsWhatIsWrittenAndWeReadBackTheSame) {
  std::ostringstream input;
  std::vector<std::string> expected;
  for (const auto& message : sampleMessages()) {
    const auto bytes = quarn::encodeQuarnTransferControlMessage(message);
    input << pf::hexLower(bytes) << "\n";
    expected.push_back(describe(message));
    EXPECT_EQ(quarn::decodeQuarnTransferControlMessage(bytes), message);
  }
  EXPECT_EQ(runChecker("describe", input.str()), expected);
}

TEST(QuarnTransferControlMessageTest, ReadsWhatAPeerMaySendAndRefusesWhatItMustNot) {
  const auto lines = runChecker("make", "");
  ASSERT_GE(lines.size(), 10u);
  for (const auto& line : lines) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const auto payload = pf::parseHex(line.substr(0, tab));
    ASSERT_TRUE(payload) << line;
    const std::string want = line.substr(tab + 1);
    SCOPED_TRACE(std::string(payload->begin(), payload->end()));
    if (want == "invalid") {
      EXPECT_THROW((void)quarn::decodeQuarnTransferControlMessage(*payload), pf::JsonDecodingError);
    } else {
      EXPECT_EQ(describe(quarn::decodeQuarnTransferControlMessage(*payload)), want);
    }
  }
}

TEST(QuarnTransferControlMessageTest, OfferChecksAgreeWithTheIndependentOnes) {
  const auto id = pf::UUID::random();
  std::vector<QuarnTransferOffer> offers;
  auto add = [&](auto change) {
    auto o = QuarnTransferOffer::make(id, "n", 1, std::nullopt, std::nullopt, {});
    change(o);
    offers.push_back(o);
  };
  add([](auto&) {});
  add([](auto& o) { o.byteLength = (64ull << 30) + 1; });
  add([](auto& o) { o.logicalName = std::string(4'097, 'x'); });
  add([](auto& o) { o.contentType = std::string(1'025, 'x'); });
  add([](auto& o) { o.contentType = std::string(1'024, 'x'); });
  add([](auto& o) {
    for (int i = 0; i < 65; ++i) o.metadata["k" + std::to_string(i)] = "";
  });
  add([](auto& o) { o.metadata["k"] = std::string(65'535, 'v'); });
  add([](auto& o) { o.metadata["k"] = std::string(65'536, 'v'); });
  add([](auto& o) { o.sha256Hex = std::string(64, 'B'); });
  add([](auto& o) { o.sha256Hex = std::string(65, 'b'); });
  add([](auto& o) { o.sha256Hex = std::string(62, 'b') + "\xc3\xa9"; });
  std::ostringstream input;
  std::vector<std::string> ours;
  for (const auto& offer : offers) {
    input << pf::encodeJson(quarn::toJson(offer)) << "\n";
    try {
      quarn::validateOffer(offer, quarn::QuarnTransferConfiguration::defaultConfiguration());
      ours.push_back("ok");
    } catch (const quarn::QuarnTransferError& error) {
      ours.push_back(error.description());
    }
  }
  EXPECT_EQ(runChecker("validate", input.str()), ours);
}

TEST(QuarnTransferControlMessageTest, AMessageOfExactlyTheLimitPassesAndOneByteMoreDoesNot) {
  auto message = controlMessage(Kind::complete, pf::UUID::random(), [](auto& m) { m.sha256Hex = ""; });
  const auto base = quarn::encodeQuarnTransferControlMessage(message).size();
  auto configuration = quarn::QuarnTransferConfiguration::defaultConfiguration();
  message.sha256Hex = std::string(static_cast<std::size_t>(configuration.maxControlMessageBytes) - base, 'a');
  auto encoded = quarn::encodeQuarnTransferControlMessage(message);
  ASSERT_EQ(encoded.size(), static_cast<std::size_t>(configuration.maxControlMessageBytes));
  EXPECT_NO_THROW(quarn::validateControlMessageSize(encoded, configuration));
  encoded.push_back(' ');
  try {
    quarn::validateControlMessageSize(encoded, configuration);
    ADD_FAILURE() << "passed";
  } catch (const quarn::QuarnTransferError& error) {
    EXPECT_EQ(error.description(), "Transfer control message exceeds the configured encoded byte limit.");
  }
  // A record written after construction is never clamped: a negative limit lets nothing through.
  configuration.maxControlMessageBytes = -1;
  EXPECT_THROW(quarn::validateControlMessageSize(pf::Bytes{1}, configuration), quarn::QuarnTransferError);
}

}  // namespace
