// The host's application list. The client asks for it (appListRequest),
// naming applications it wants first and those whose icons it holds; the
// host answers in batches of installed applications (appListProgress, up to
// 32 MiB each) and ends with the total count (appListComplete). All three
// carry the request's requestID.
//
// Bundle identifiers compare under canonical equivalence (NFC): two installed
// applications are the same application when their identifiers are, case
// counting; tavrinNormalizedBundleIdentifiers() trims, lower-cases and drops
// repeats and empty texts.
//
//   AppListRequestMessage request(false, false, {" Com.Example.Editor", "com.example.editor"});
//   // request.priorityBundleIdentifiers == {"com.example.editor"}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

#define TAVRIN_WIRE_INSTALLED_APP_FIELDS(X)                        \
  X(REQ, bundleIdentifier, std::string, , none)                    \
  X(REQ, name, std::string, , none)                                \
  X(REQ, path, std::string, , none)                                \
  X(OPT, iconData, ::platform::foundation::Bytes, , none)          \
  X(OPT, lightIconData, ::platform::foundation::Bytes, , none)     \
  X(OPT, darkIconData, ::platform::foundation::Bytes, , none)      \
  X(OPT, version, std::string, , none)                             \
  X(REQ, isRunning, bool, , none)                                  \
  X(REQ, isBeingStreamed, bool, , none)
#define TAVRIN_WIRE_APP_LIST_REQUEST_FIELDS(X)                          \
  X(REQ, forceRefresh, bool, , none)                                    \
  X(REQ, forceIconReset, bool, , none)                                  \
  X(REQ, priorityBundleIdentifiers, std::vector<std::string>, , none)   \
  X(REQ, knownIconBundleIdentifiers, std::vector<std::string>, , none)  \
  X(REQ, requestID, ::platform::foundation::UUID, , none)
#define TAVRIN_WIRE_APP_LIST_PROGRESS_FIELDS(X)            \
  X(REQ, requestID, ::platform::foundation::UUID, , none) \
  X(REQ, apps, std::vector<::tavrin::wire::TavrinInstalledApp>, , none)
#define TAVRIN_WIRE_APP_LIST_COMPLETE_FIELDS(X)            \
  X(REQ, requestID, ::platform::foundation::UUID, , none) \
  X(REQ, totalAppCount, std::int64_t, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

/// Each text trimmed of white space and line breaks at both ends and lower-cased (full
/// Unicode mapping); empty results and texts canonically equivalent to one kept before are
/// dropped. Keeps the order of first occurrence.
[[nodiscard]] std::vector<std::string> tavrinNormalizedBundleIdentifiers(const std::vector<std::string>& identifiers);

/// One application installed on the host. Built with designated initialisers.
struct TavrinInstalledApp {
  TAVRIN_WIRE_INSTALLED_APP_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// The identity: the bundle identifier.
  [[nodiscard]] const std::string& id() const noexcept { return bundleIdentifier; }

  /// {"com.apple.safari"}, in NFC; built on first use and shared.
  [[nodiscard]] static const std::unordered_set<std::string>& specialCaseBundleIdentifiers();
  /// Whether the lower-cased text (nothing trimmed) is a special-case identifier.
  [[nodiscard]] static bool isSpecialCaseBundleIdentifier(std::string_view identifier);

  /// By bundle identifier alone, under canonical equivalence; case counts.
  friend bool operator==(const TavrinInstalledApp& a, const TavrinInstalledApp& b);

  /// Absent icons and version are left out. Throws nothing of its own.
  [[nodiscard]] Json toJson() const;
  /// The five required keys must be present; icons must be Base64. Throws JsonDecodingError.
  [[nodiscard]] static TavrinInstalledApp fromJson(const Json& json);
};

/// Kind appListRequest.
struct AppListRequestMessage {
  TAVRIN_WIRE_APP_LIST_REQUEST_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// Stores both identifier lists through tavrinNormalizedBundleIdentifiers().
  explicit AppListRequestMessage(bool forceRefresh = false, bool forceIconReset = false,
                                 const std::vector<std::string>& priorityBundleIdentifiers = {},
                                 const std::vector<std::string>& knownIconBundleIdentifiers = {},
                                 platform::foundation::UUID requestID = platform::foundation::UUID::random());

  [[nodiscard]] Json toJson() const;
  /// Every key required; the lists are kept as sent, not normalised.
  [[nodiscard]] static AppListRequestMessage fromJson(const Json& json);
};

/// Kind appListProgress: one batch of the answer. Payloads may reach 32 MiB.
struct AppListProgressMessage {
  TAVRIN_WIRE_APP_LIST_PROGRESS_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// "apps" always, also when empty.
  [[nodiscard]] Json toJson() const;
  /// One application that fails to decode fails the whole batch.
  [[nodiscard]] static AppListProgressMessage fromJson(const Json& json);
};

/// Kind appListComplete.
struct AppListCompleteMessage {
  TAVRIN_WIRE_APP_LIST_COMPLETE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// A negative count is stored as 0.
  AppListCompleteMessage(platform::foundation::UUID requestID, std::int64_t totalAppCount);

  [[nodiscard]] Json toJson() const;
  /// The count is kept as sent, also when negative.
  [[nodiscard]] static AppListCompleteMessage fromJson(const Json& json);

 private:
  AppListCompleteMessage() = default;
};

}  // namespace tavrin::wire

/// The hash of the bundle identifier's NFC bytes, consistent with ==.
template <>
struct std::hash<tavrin::wire::TavrinInstalledApp> {
  std::size_t operator()(const tavrin::wire::TavrinInstalledApp& app) const;
};
