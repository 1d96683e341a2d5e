#include <gtest/gtest.h>

#include <filesystem>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnTrustStore.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/log/SystemLogger.hpp"

namespace {

using namespace quarn;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::DefaultsSuite;
using platform::foundation::Json;
using platform::foundation::UUID;
namespace fs = std::filesystem;

QuarnTrustedDevice device(UUID id, std::string name = "Device") {
  Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  return {id, QuarnIdentitySigning::keyID(key), key, std::move(name), DeviceType::iPhone,
          Date::fromTimeIntervalSinceReferenceDate(12345.25)};
}

QuarnPeerIdentity identityOf(const QuarnTrustedDevice& d) {
  return {d.id, d.name, d.deviceType, {}, d.identityKeyID, d.identityPublicKey, true, {}, "endpoint"};
}

Bytes document(std::int64_t version, const std::vector<QuarnTrustedDevice>& devices) {
  Json list = Json::array();
  for (const auto& d : devices) list.push_back(d.toJson());
  return platform::foundation::encodeJsonBytes(Json::object({{"version", version}, {"trustedDevices", list}}));
}

class QuarnTrustStoreTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("trust-" + UUID::random().lowercasedString());
  std::vector<platform::log::CapturedLine> lines;
  platform::log::CaptureToken hook{};
  void SetUp() override {
    DefaultsSuite::setRootDirectory(root);
    hook = platform::log::installCaptureHook([this](const auto& line) {
      if (line.category == "trust") lines.push_back(line);
    });
  }
  void TearDown() override {
    platform::log::removeCaptureHook(hook);
    DefaultsSuite::setRootDirectory(std::nullopt);
    fs::remove_all(root);
  }
  DefaultsSuite suite() { return DefaultsSuite::named("group.trust"); }
  QuarnTrustStore open() { return QuarnTrustStore(QuarnTrustStore::defaultStorageKey, std::string("group.trust")); }
  bool logged(const std::string& fragment) const {
    for (const auto& l : lines)
      if (l.message.find(fragment) != std::string::npos) return true;
    return false;
  }
};

TEST_F(QuarnTrustStoreTest, AddReplaceRevokePersistAndMatch) {
  auto store = open();
  EXPECT_TRUE(store.trustedDevices().empty());
  auto a = device(UUID::random(), "A"), b = device(UUID::random(), "B");
  store.addTrustedDevice(a);
  store.addTrustedDevice(b);
  auto a2 = device(a.id, "A again");
  store.addTrustedDevice(a2);
  ASSERT_EQ(store.trustedDevices(), (std::vector{a2, b}));
  EXPECT_TRUE(logged("Saved 2 trusted devices"));

  auto reopened = open();  // what the daemon sees on its next request
  EXPECT_EQ(reopened.trustedDevices(), (std::vector{a2, b}));
  EXPECT_TRUE(logged("Loaded 2 trusted devices"));
  EXPECT_TRUE(reopened.isTrusted(identityOf(a2)));
  EXPECT_FALSE(reopened.isTrusted(identityOf(a)));  // same UUID, old key
  auto unauthenticated = identityOf(b);
  unauthenticated.isIdentityAuthenticated = false;
  EXPECT_FALSE(reopened.isTrusted(unauthenticated));
  EXPECT_TRUE(reopened.isTrusted(b.id));

  reopened.revokeTrust(a2);
  EXPECT_EQ(open().trustedDevices(), (std::vector{b}));
  EXPECT_EQ(suite().json("QuarnTrustedDevices"), std::nullopt);  // stored as data, not JSON
  auto stored = platform::foundation::parseJson(*suite().data("QuarnTrustedDevices"));
  EXPECT_EQ(stored["version"], 2);
  EXPECT_EQ(stored["trustedDevices"][0]["id"], b.id.uuidString());
  EXPECT_EQ(stored["trustedDevices"][0]["trustedAt"], 12345.25);
}

TEST_F(QuarnTrustStoreTest, DuplicatesLoadAsTheLastRecordAtTheFirstPosition) {
  auto id = UUID::random();
  auto first = device(id, "first"), other = device(UUID::random(), "other"), last = device(id, "last");
  suite().setData("QuarnTrustedDevices", document(2, {first, other, last}));
  auto store = open();
  EXPECT_EQ(store.trustedDevices(), (std::vector{last, other}));
  // Loading does not write back.
  EXPECT_EQ(suite().data("QuarnTrustedDevices"), document(2, {first, other, last}));
}

TEST_F(QuarnTrustStoreTest, UnreadableOrForeignDocumentsAreKeptAndTheStoreStartsEmpty) {
  auto good = device(UUID::random());
  Json missingKey = good.toJson();
  missingKey.erase("identityKeyID");
  struct Row {
    const char* name;
    Bytes bytes;
    const char* logLine;
  };
  const Row rows[] = {
      {"not JSON", platform::foundation::utf8Bytes("{oops"), "Failed to load trusted devices: "},
      {"no version", platform::foundation::utf8Bytes(R"({"trustedDevices":[]})"), "Failed to load trusted devices: "},
      {"malformed record",
       platform::foundation::encodeJsonBytes(Json::object({{"version", 2}, {"trustedDevices", Json::array({missingKey})}})),
       "Failed to load trusted devices: "},
      {"version 1", document(1, {good}), "loadTrustedDevices()] Discarded unsupported trust-store version 1."},
      {"version 3", document(3, {good}), "[Quarn/QuarnTrustStore:"},
      {"version 3 (line)", document(3, {good}), "loadTrustedDevices()] Discarded unsupported trust-store version 3."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    lines.clear();
    suite().setData("QuarnTrustedDevices", row.bytes);
    auto store = open();
    EXPECT_TRUE(store.trustedDevices().empty());
    EXPECT_FALSE(store.isLoading());
    EXPECT_TRUE(logged(row.logLine));
    EXPECT_EQ(suite().data("QuarnTrustedDevices"), row.bytes);  // never deleted by a reader
  }
  // The store's own write replaces the foreign document.
  auto store = open();
  store.addTrustedDevice(good);
  EXPECT_EQ(open().trustedDevices(), (std::vector{good}));
}

TEST_F(QuarnTrustStoreTest, MissingDocumentOrNonDataValueChangesNothing) {
  auto store = open();
  auto a = device(UUID::random());
  store.addTrustedDevice(a);
  suite().setString("QuarnTrustedDevices", "text");
  store.loadTrustedDevices();
  EXPECT_EQ(store.trustedDevices(), (std::vector{a}));
  suite().remove("QuarnTrustedDevices");
  lines.clear();
  store.loadTrustedDevices();
  EXPECT_EQ(store.trustedDevices(), (std::vector{a}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(QuarnTrustStoreTest, ObserversAreNotifiedAsDescribed) {
  auto store = open();
  std::vector<QuarnTrustStore::Property> seen;
  auto token = store.addObserver([&](QuarnTrustStore::Property p) { seen.push_back(p); });
  using P = QuarnTrustStore::Property;
  auto a = device(UUID::random());
  store.addTrustedDevice(a);
  store.revokeTrust(UUID::random());  // nothing removed: still notified and saved
  EXPECT_EQ(seen, (std::vector{P::trustedDevices, P::trustedDevices}));
  seen.clear();
  store.loadTrustedDevices();  // same list: only the loading flag changes
  EXPECT_EQ(seen, (std::vector{P::isLoading, P::isLoading}));
  seen.clear();
  suite().setData("QuarnTrustedDevices", document(2, {}));
  store.loadTrustedDevices();
  EXPECT_EQ(seen, (std::vector{P::isLoading, P::trustedDevices, P::isLoading}));
  store.removeObserver(token);
  seen.clear();
  store.addTrustedDevice(a);
  EXPECT_TRUE(seen.empty());
}

TEST_F(QuarnTrustStoreTest, SuiteChoiceAndKeyAsGiven) {
  QuarnTrustStore blank(" key ", std::string("  \n"));
  EXPECT_TRUE(blank.userDefaults().isStandard());
  EXPECT_EQ(blank.trustedDevicesKey(), " key ");
  blank.addTrustedDevice(device(UUID::random()));
  EXPECT_TRUE(DefaultsSuite::standard().data(" key "));
  QuarnTrustStore trimmed("k", std::string(" group.trust "));
  EXPECT_EQ(trimmed.userDefaults().name(), "group.trust");
  EXPECT_TRUE(QuarnTrustStore("k", std::string("../x")).userDefaults().isStandard());
}

}  // namespace
