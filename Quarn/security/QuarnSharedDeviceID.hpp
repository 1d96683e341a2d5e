// One stable device UUID per defaults suite and key, stored there as its
// upper-case text. Every call reads the suite again; nothing is cached.
// Load-or-create runs under the suite's lock, so two first calls at once,
// in one process or in two, agree on one identifier.
//
//   auto id = QuarnSharedDeviceID::getOrCreate("group.example", "com.example.deviceID");
//   auto libraryID = QuarnSharedDeviceID::getOrCreate(std::nullopt);   // standard suite, default key
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnSharedDeviceID {
  /// The default key.
  static constexpr const char* key = "com.quarn.shared.deviceID";
  /// Keys of earlier releases, removed on every call.
  static constexpr const char* legacyClientKey = "com.quarn.client.deviceID";
  static constexpr const char* legacyCloudKitKey = "com.quarn.cloudkit.deviceID";

  /// The suite of the trimmed name (the standard suite when the name is absent, blank or refused)
  /// and the key (the default key when it is blank; otherwise as given, untrimmed). Never throws:
  /// when the suite cannot be written, a new identifier is still returned.
  [[nodiscard]] static platform::foundation::UUID getOrCreate(const std::optional<std::string>& suiteName,
                                                              const std::string& key = QuarnSharedDeviceID::key);
};

}  // namespace quarn
