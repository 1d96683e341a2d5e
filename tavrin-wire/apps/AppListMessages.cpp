#include "tavrin-wire/apps/AppListMessages.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"
#include "platform/foundation/Unicode.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

std::vector<std::string> tavrinNormalizedBundleIdentifiers(const std::vector<std::string>& identifiers) {
  std::vector<std::string> kept;
  kept.reserve(identifiers.size());
  std::unordered_set<std::string> seen;  // the NFC forms of what was kept
  seen.reserve(identifiers.size());
  for (const auto& identifier : identifiers) {
    auto text = pf::lowercasedUnicode(pf::trimmingWhitespaceAndNewlines(identifier));
    if (text.empty()) continue;
    if (!seen.insert(pf::normalizedNFC(text)).second) continue;
    kept.push_back(std::move(text));
  }
  return kept;
}

const std::unordered_set<std::string>& TavrinInstalledApp::specialCaseBundleIdentifiers() {
  static const std::unordered_set<std::string> identifiers{"com.apple.safari"};
  return identifiers;
}

bool TavrinInstalledApp::isSpecialCaseBundleIdentifier(std::string_view identifier) {
  return specialCaseBundleIdentifiers().contains(pf::normalizedNFC(pf::lowercasedUnicode(identifier)));
}

bool operator==(const TavrinInstalledApp& a, const TavrinInstalledApp& b) {
  return pf::canonicallyEquivalent(a.bundleIdentifier, b.bundleIdentifier);
}

AppListRequestMessage::AppListRequestMessage(bool forceRefresh, bool forceIconReset,
                                             const std::vector<std::string>& priorityBundleIdentifiers,
                                             const std::vector<std::string>& knownIconBundleIdentifiers,
                                             pf::UUID requestID)
    : forceRefresh(forceRefresh),
      forceIconReset(forceIconReset),
      priorityBundleIdentifiers(tavrinNormalizedBundleIdentifiers(priorityBundleIdentifiers)),
      knownIconBundleIdentifiers(tavrinNormalizedBundleIdentifiers(knownIconBundleIdentifiers)),
      requestID(requestID) {}

AppListCompleteMessage::AppListCompleteMessage(pf::UUID requestID, std::int64_t totalAppCount)
    : requestID(requestID), totalAppCount(std::max<std::int64_t>(0, totalAppCount)) {}

TAVRIN_WIRE_DEFINE_TABLE_CODING(TavrinInstalledApp, TAVRIN_WIRE_INSTALLED_APP_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppListRequestMessage, TAVRIN_WIRE_APP_LIST_REQUEST_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppListProgressMessage, TAVRIN_WIRE_APP_LIST_PROGRESS_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppListCompleteMessage, TAVRIN_WIRE_APP_LIST_COMPLETE_FIELDS)

}  // namespace tavrin::wire

std::size_t std::hash<tavrin::wire::TavrinInstalledApp>::operator()(const tavrin::wire::TavrinInstalledApp& app) const {
  return std::hash<std::string>{}(platform::foundation::normalizedNFC(app.bundleIdentifier));
}
