#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "Quarn/session/QuarnSessionHelloValidator.hpp"
#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "Quarn/session/tests/SessionSecurityPair.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
namespace fd = platform::foundation;
using Case = QuarnSessionHelloError::Case;

const fd::UUID kValidatedDeviceID = *fd::UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

QuarnPeerAdvertisement advertisementWith(QuarnMetadata metadata) {
  return QuarnPeerAdvertisement(3, kValidatedDeviceID, std::string("kid"), DeviceType::iPad, std::string("iPad14,1"),
                                std::nullopt, std::nullopt, std::string("ipad.local"),
                                {QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 9000, QuarnDirectPathKind::wifi)},
                                std::move(metadata));
}

QuarnSessionHelloRequest requestWith(std::string name, QuarnMetadata metadata = {{"role", "client"}},
                                     std::optional<std::string> account = std::nullopt) {
  return QuarnSessionHelloRequest(kValidatedDeviceID, std::move(name), DeviceType::iPad, advertisementWith(std::move(metadata)),
                                  {"quarn.streams.v1", "quarn.handshake.v1", "quarn.priority-input.v1"},
                                  std::move(account));
}

struct ValidatorFixture : ::testing::Test {
  std::shared_ptr<QuarnIdentityManager> identity = QuarnIdentityManager::inMemory();
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(QuarnIdentitySigning::currentTimestampMs());

  std::shared_ptr<QuarnReplayProtector> ownProtector() {
    auto clock = now;
    return std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128, [clock] { return *clock; },
                                                  QuarnReplayProtector::Mode::keepLiveNonces);
  }
  QuarnSessionHello signedHello(const QuarnSessionHelloRequest& request = requestWith("Ann\xE2\x80\x99s iPad")) {
    return QuarnSessionHelloValidator::makeSignedHello(request, *identity);
  }
  // The hello's JSON with a change applied, decoded again.
  static QuarnSessionHello edited(const QuarnSessionHello& hello, const std::function<void(fd::Json&)>& edit) {
    auto json = fd::parseJson(fd::encodeJson(hello.toJson()));
    edit(json);
    return QuarnSessionHello::fromJson(json);
  }
  // The same hello signed again by this device, so that only the edit under test can fail.
  QuarnSessionHello resigned(const QuarnSessionHello& hello) {
    auto signature = identity->sign(
        QuarnSessionHelloValidator::canonicalPayloadData(QuarnCanonicalHelloPayload::of(hello)));
    return edited(hello, [&](fd::Json& json) { json["identity"]["signature"] = fd::base64Encode(signature); });
  }
  static Case failure(const QuarnSessionHelloValidator& validator, const QuarnSessionHello& hello) {
    try {
      (void)validator.validateDetailedNow(hello, "peer");
    } catch (const QuarnSessionHelloError& error) {
      return error.errorCase();
    }
    ADD_FAILURE() << "validated";
    return Case::invalidKeyID;
  }
};

TEST_F(ValidatorFixture, SignsAHelloThatValidates) {
  auto prepared = QuarnSessionHelloValidator::makePreparedSignedHello(
      requestWith("Ann\xE2\x80\x99s iPad", {{"role", "client"}}, std::string("user-1")), *identity);
  const auto& hello = prepared.hello;
  EXPECT_EQ(hello.protocolVersion(), 3);
  EXPECT_EQ(hello.supportedFeatures(),
            (std::vector<std::string>{"quarn.handshake.v1", "quarn.priority-input.v1", "quarn.streams.v1"}));
  EXPECT_EQ(hello.deviceTypeWireValue().rawValue, "iPad");
  EXPECT_EQ(hello.identity().nonce.size(), 36u);
  EXPECT_EQ(hello.identity().nonce, fd::UUID::parse(hello.identity().nonce)->lowercasedString());
  EXPECT_EQ(hello.identity().ephemeralPublicKey, prepared.ephemeralPrivateKey.publicKey().x963Representation());
  EXPECT_EQ(hello.identity().keyID, identity->currentIdentity().keyID);
  EXPECT_LE(std::llabs(hello.identity().timestampMs - QuarnIdentitySigning::currentTimestampMs()), 5'000);

  QuarnSessionHelloValidator validator(ownProtector());
  auto validated = platform::concurrency::runBlocking(
      [&] { return validator.validateDetailed(edited(hello, [](fd::Json&) {}), "udp 10.0.0.2:9000"); });
  EXPECT_EQ(validated.hello, hello);
  const auto& peer = validated.peerIdentity;
  EXPECT_EQ(peer.deviceID, kValidatedDeviceID);
  EXPECT_EQ(peer.name, "Ann\xE2\x80\x99s iPad");
  EXPECT_EQ(peer.deviceType, DeviceType::iPad);
  EXPECT_EQ(peer.iCloudUserID, "user-1");
  EXPECT_EQ(peer.identityKeyID, hello.identity().keyID);
  EXPECT_EQ(peer.identityPublicKey, hello.identity().publicKey);
  EXPECT_TRUE(peer.isIdentityAuthenticated);
  EXPECT_EQ(peer.advertisementMetadata, (QuarnMetadata{{"role", "client"}}));
  EXPECT_EQ(peer.endpoint, "udp 10.0.0.2:9000");

  QuarnSessionHelloValidator other(ownProtector());
  auto identityOnly = platform::concurrency::runBlocking([&] { return other.validate(hello, "udp 10.0.0.2:9000"); });
  EXPECT_EQ(identityOnly, peer);
}

TEST_F(ValidatorFixture, ChecksRunInOrderAndOnlyASuccessSpendsTheNonce) {
  auto protector = ownProtector();
  QuarnSessionHelloValidator validator(protector);
  auto hello = signedHello();
  struct Row {
    const char* name;
    QuarnSessionHello hello;
    Case expected;
  };
  auto upperKeyID = hello.identity().keyID;
  for (auto& c : upperKeyID) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Row rows[] = {
      // Version first: even a broken key identifier is not looked at.
      {"version 2", edited(hello, [&](fd::Json& j) { j["protocolVersion"] = 2; j["identity"]["keyID"] = "x"; }),
       Case::protocolVersionMismatch},
      {"upper-case key identifier", edited(hello, [&](fd::Json& j) { j["identity"]["keyID"] = upperKeyID; }),
       Case::invalidKeyID},
      {"a feature added", edited(hello, [](fd::Json& j) { j["supportedFeatures"].push_back("quarn.extra.v1"); }),
       Case::invalidSignature},
      {"a feature removed", edited(hello, [](fd::Json& j) { j["supportedFeatures"].erase(0); }), Case::invalidSignature},
      {"a feature changed", edited(hello, [](fd::Json& j) { j["supportedFeatures"][0] = "quarn.handshake.v2"; }),
       Case::invalidSignature},
      {"device name", edited(hello, [](fd::Json& j) { j["deviceName"] = "Mallory"; }), Case::invalidSignature},
      {"device type", edited(hello, [](fd::Json& j) { j["deviceType"] = "mac"; }), Case::invalidSignature},
      {"timestamp", edited(hello, [](fd::Json& j) { j["identity"]["timestampMs"] = j["identity"]["timestampMs"].get<std::int64_t>() + 1; }),
       Case::invalidSignature},
      {"ephemeral key", edited(hello, [&](fd::Json& j) { j["identity"]["ephemeralPublicKey"] = fd::base64Encode(fd::Bytes(65, 4)); }),
       Case::invalidSignature},
      {"advertisement host", edited(hello, [](fd::Json& j) { j["advertisement"]["hostName"] = "evil.local"; }),
       Case::invalidSignature},
      {"advertisement metadata", edited(hello, [](fd::Json& j) { j["advertisement"]["metadata"]["role"] = "host"; }),
       Case::invalidSignature},
      {"account added in transit", edited(hello, [](fd::Json& j) { j["iCloudUserID"] = "someone"; }),
       Case::invalidSignature},
      {"signature not DER", edited(hello, [](fd::Json& j) { j["identity"]["signature"] = fd::base64Encode(fd::Bytes(64, 1)); }),
       Case::invalidSignature},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure(validator, row.hello), row.expected);
    EXPECT_EQ(protector->count(), 0u);
  }
  // A public key of 64 bytes whose identifier matches fails at the signature.
  auto shortKey = edited(hello, [](fd::Json& j) {
    fd::Bytes key(64, 7);
    j["identity"]["publicKey"] = fd::base64Encode(key);
    j["identity"]["keyID"] = QuarnIdentityManager::keyID(key);
  });
  EXPECT_EQ(failure(validator, shortKey), Case::invalidSignature);
  // A point off the curve in the uncompressed layout names itself under the
  // rule for keys that do not decode, not by the digest of its bytes.
  fd::Bytes offCurve(65, 7);
  offCurve[0] = 0x04;
  auto offCurveKey = [&](std::string keyID) {
    return edited(hello, [&](fd::Json& j) {
      j["identity"]["publicKey"] = fd::base64Encode(offCurve);
      j["identity"]["keyID"] = keyID;
    });
  };
  EXPECT_EQ(failure(validator, offCurveKey(platform::crypto::SHA256::hexDigest(offCurve))), Case::invalidKeyID);
  EXPECT_EQ(failure(validator, offCurveKey(QuarnIdentityManager::keyID(offCurve))), Case::invalidSignature);
  // Features that arrive in another order still verify.
  auto reordered = edited(hello, [](fd::Json& j) {
    auto& features = j["supportedFeatures"];
    std::reverse(features.begin(), features.end());
  });
  EXPECT_NO_THROW((void)validator.validateDetailedNow(reordered, "peer"));
  EXPECT_EQ(protector->count(), 1u);
}

TEST_F(ValidatorFixture, UnknownDeviceTypesVerifyAndTravelUnchanged) {
  QuarnSessionHelloValidator validator(ownProtector());
  auto watch = resigned(edited(signedHello(), [](fd::Json& j) { j["deviceType"] = "watch"; }));
  auto validated = validator.validateDetailedNow(watch, "peer");
  EXPECT_EQ(validated.peerIdentity.deviceType, DeviceType::unknown);
  EXPECT_EQ(validated.hello.deviceTypeWireValue().rawValue, "watch");
  EXPECT_EQ(validated.hello.toJson()["deviceType"], "watch");
}

TEST_F(ValidatorFixture, ReplaysAreRefusedAcrossValidatorsThatShareTheProtector) {
  auto hello = signedHello();
  QuarnSessionHelloValidator first;
  QuarnSessionHelloValidator second;
  EXPECT_EQ(first.replayProtector(), second.replayProtector());
  EXPECT_EQ(first.replayProtector()->mode(), QuarnReplayProtector::Mode::keepLiveNonces);
  EXPECT_EQ(first.replayProtector()->allowedClockSkewMs(), 60'000);
  EXPECT_EQ(first.replayProtector()->maxEntries(), 4'096);
  EXPECT_EQ(first.replayProtector()->maxNonceLength(), 128);
  EXPECT_NO_THROW((void)first.validateDetailedNow(hello, "peer"));
  EXPECT_EQ(failure(first, hello), Case::replayRejected);
  EXPECT_EQ(failure(second, hello), Case::replayRejected);
  QuarnSessionHelloValidator own(ownProtector());
  EXPECT_NO_THROW((void)own.validateDetailedNow(hello, "peer"));
}

TEST_F(ValidatorFixture, FreshnessBoundsAndNonceLength) {
  QuarnSessionHelloValidator validator(ownProtector());
  auto base = signedHello();
  auto at = [&](std::int64_t offset, std::string nonce) {
    return resigned(edited(base, [&](fd::Json& j) {
      j["identity"]["timestampMs"] = *now + offset;
      j["identity"]["nonce"] = nonce;
    }));
  };
  EXPECT_NO_THROW((void)validator.validateDetailedNow(at(-60'000, "behind"), "peer"));
  EXPECT_NO_THROW((void)validator.validateDetailedNow(at(60'000, "ahead"), "peer"));
  EXPECT_EQ(failure(validator, at(-60'001, "too-old")), Case::replayRejected);
  EXPECT_EQ(failure(validator, at(60'001, "too-new")), Case::replayRejected);
  EXPECT_EQ(failure(validator, at(0, std::string(129, 'n'))), Case::replayRejected);
  EXPECT_EQ(failure(validator, at(0, "")), Case::replayRejected);
  EXPECT_NO_THROW((void)validator.validateDetailedNow(at(0, std::string(128, 'n')), "peer"));
}

TEST_F(ValidatorFixture, OfTwoCopiesValidatedAtOnceExactlyOnePasses) {
  for (int round = 0; round < 5; ++round) {
    QuarnSessionHelloValidator validator(ownProtector());
    auto hello = signedHello();
    std::atomic<int> passed{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        try {
          (void)validator.validateDetailedNow(hello, "peer");
          ++passed;
        } catch (const QuarnSessionHelloError& error) {
          if (error.errorCase() == Case::replayRejected) ++refused;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(refused.load(), 7);
  }
}

TEST_F(ValidatorFixture, AFloodCannotPushACapturedHelloOutOfTheSharedForm) {
  auto clock = now;
  auto protector = std::make_shared<QuarnReplayProtector>(60'000, 8, 128, [clock] { return *clock; },
                                                          QuarnReplayProtector::Mode::keepLiveNonces);
  QuarnSessionHelloValidator validator(protector);
  auto captured = signedHello();
  *now = captured.identity().timestampMs;
  ASSERT_NO_THROW((void)validator.validateDetailedNow(captured, "peer"));
  for (int i = 0; i < 7; ++i) ASSERT_NO_THROW((void)validator.validateDetailedNow(signedHello(), "flood"));
  EXPECT_EQ(failure(validator, signedHello()), Case::replayRejected);
  EXPECT_EQ(failure(validator, captured), Case::replayRejected);
}

// Independent implementations: Python's json and cryptography.
TEST_F(ValidatorFixture, PythonAgreesOnCanonicalBytesSignaturesAndLaneFrames) {
  const std::vector<std::pair<std::string, QuarnMetadata>> names = {
      {"plain", {{"role", "client"}}},
      {"Ann\xE2\x80\x99s iPad \xC3\xA9\xE2\x82\xAC", {{"\xC3\xA9t\xC3\xA9", "\xE2\x98\x83"}, {"Zeta", "z"}, {"alpha", "a"}}},
      {"slash/and\\back \"quoted\"", {{"path", "/usr/local/bin"}, {"k/1", "v\"2"}}},
      {std::string("controls \x01\x07\b\f\n\r\t\x1f\x7f end"), {{"tab\tkey", "line\nvalue"}, {std::string("\x02"), "nul\x01"}}},
      {"outside the BMP \xF0\x9F\x98\x80", {{"\xF0\x9F\x98\x80", "emoji"}, {"\xEF\xBD\x81", "fullwidth a"}, {"\xEE\x80\x80", "private use"}}},
  };
  std::vector<QuarnSessionHello> hellos;
  fd::Json input = fd::Json::object();
  input["hellos"] = fd::Json::array();
  input["sign"] = fd::Json::array();
  input["laneFrames"] = fd::Json::array();
  input["timestampMs"] = *now;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::optional<std::string> account;
    if (i % 2) account = "account/" + std::to_string(i) + "\xC3\xB8";
    auto request = requestWith(names[i].first, names[i].second, account);
    hellos.push_back(QuarnSessionHelloValidator::makeSignedHello(request, *identity));
    input["hellos"].push_back(hellos.back().toJson());
    fd::Json toSign = fd::Json::object();
    toSign["deviceID"] = fd::jsonUUID(request.deviceID);
    toSign["deviceName"] = request.deviceName;
    toSign["deviceType"] = i == 2 ? std::string("watch") : std::string("iPad");
    toSign["advertisement"] = request.advertisement.toJson();
    toSign["supportedFeatures"] = request.supportedFeatures;
    if (account) toSign["iCloudUserID"] = *account;
    input["sign"].push_back(toSign);
  }
  // A tampered copy must fail Python's verification too.
  input["hellos"].push_back(edited(hellos[1], [](fd::Json& j) { j["deviceName"] = "changed"; }).toJson());

  SessionSecurityPair pair;
  auto sender = pair.initiator();
  auto receiver = pair.receiver();
  const std::vector<std::string> lanePayloads = {"k", std::string(1000, 'x'), "\x01\x02pointer"};
  for (const auto& payload : lanePayloads) {
    fd::Json frame = fd::Json::object();
    frame["key"] = fd::base64Encode(receiver.priorityInputReceiveKey.bytes());
    frame["frame"] = fd::base64Encode(QuarnPriorityInputEndpoint::encodeFrame(sender, bytes(payload)));
    input["laneFrames"].push_back(frame);
  }

  auto directory = std::filesystem::temp_directory_path() / ("session-hello-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  {
    std::ofstream(directory / "in.json") << fd::encodeJson(input);
  }
  const std::string command = "/usr/bin/python3 " + std::string(QUARN_SESSION_TEST_DIR) + "/python/hello_checks.py " +
                              (directory / "in.json").string() + " " + (directory / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream resultFile(directory / "out.json");
  std::string resultText((std::istreambuf_iterator<char>(resultFile)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(directory);
  auto result = fd::parseJson(resultText);

  for (std::size_t i = 0; i < hellos.size(); ++i) {
    SCOPED_TRACE(names[i].first);
    auto ours = QuarnSessionHelloValidator::canonicalPayloadData(QuarnCanonicalHelloPayload::of(hellos[i]));
    EXPECT_EQ(fd::base64Encode(ours), result["canonical"][i].get<std::string>())
        << std::string(ours.begin(), ours.end()) << "\n"
        << text(*fd::base64Decode(result["canonical"][i].get<std::string>()));
    EXPECT_TRUE(result["verified"][i].get<bool>());
  }
  EXPECT_FALSE(result["verified"][hellos.size()].get<bool>());

  QuarnSessionHelloValidator validator(ownProtector());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE("signed by Python: " + names[i].first);
    auto pythonHello = QuarnSessionHello::fromJson(result["signed"][i]);
    QuarnValidatedSessionHello validated = [&] { return validator.validateDetailedNow(pythonHello, "python"); }();
    EXPECT_EQ(validated.peerIdentity.name, names[i].first);
    EXPECT_EQ(validated.hello.deviceTypeWireValue().rawValue, i == 2 ? "watch" : "iPad");
  }
  for (std::size_t i = 0; i < lanePayloads.size(); ++i)
    EXPECT_EQ(text(*fd::base64Decode(result["opened"][i].get<std::string>())), lanePayloads[i]);
}

}  // namespace
