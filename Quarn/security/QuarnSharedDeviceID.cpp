#include "Quarn/security/QuarnSharedDeviceID.hpp"

#include <mutex>

#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {

fd::DefaultsSuite chooseDeviceIDSuite(const std::optional<std::string>& suiteName) {
  if (suiteName) {
    auto trimmed = fd::trimmingWhitespaceAndNewlines(*suiteName);
    if (!trimmed.empty()) {
      if (auto suite = fd::DefaultsSuite::openNamed(trimmed)) return *suite;
    }
  }
  return fd::DefaultsSuite::standard();
}

std::optional<fd::UUID> storedID(const fd::DefaultsSuite::Values& values, const std::string& key) {
  if (auto text = values.string(key)) return fd::UUID::parse(*text);
  return std::nullopt;
}

void removeLegacyKeys(fd::DefaultsSuite::Values& values) {
  values.remove(QuarnSharedDeviceID::legacyClientKey);
  values.remove(QuarnSharedDeviceID::legacyCloudKitKey);
}

}  // namespace

fd::UUID QuarnSharedDeviceID::getOrCreate(const std::optional<std::string>& suiteName, const std::string& key) {
  // Threads of this process wait here; other processes wait on the suite's file lock.
  static std::mutex serial;
  std::lock_guard guard(serial);

  auto suite = chooseDeviceIDSuite(suiteName);
  const std::string chosenKey =
      fd::trimmingWhitespaceAndNewlines(key).empty() ? std::string(QuarnSharedDeviceID::key) : key;

  try {
    if (!suite.isStandard()) fd::DefaultsSuite::standard().modify(removeLegacyKeys);
  } catch (const std::exception&) {
    // The legacy keys are tidied next time.
  }

  std::optional<fd::UUID> result;
  try {
    suite.modify([&](fd::DefaultsSuite::Values& values) {
      removeLegacyKeys(values);
      result = storedID(values, chosenKey);
      if (result) return;
      result = fd::UUID::random();
      values.set(chosenKey, result->uuidString());
    });
    if (result) return *result;
  } catch (const std::exception&) {
    // A suite that cannot be written: still answer with what it holds, or a new identifier.
  }
  try {
    if (auto stored = storedID(suite.values(), chosenKey)) return *stored;
  } catch (const std::exception&) {
  }
  return result ? *result : fd::UUID::random();
}

}  // namespace quarn
