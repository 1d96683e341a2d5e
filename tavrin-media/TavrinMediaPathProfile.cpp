#include "tavrin-media/TavrinMediaPathProfile.hpp"

#include <algorithm>

#include "platform/foundation/Text.hpp"

namespace tavrin::media {

namespace {

using Kind = TavrinNetworkPathKind;
using Profile = TavrinMediaPathProfile;

// Locale-independent lower case of an interface name. ASCII letters fold;
// the two non-ASCII letters whose lower case holds an ASCII letter (KELVIN
// SIGN and LATIN CAPITAL LETTER I WITH DOT ABOVE) fold as Unicode folds them,
// so that no name passes a prefix test its lower-case form would fail.
std::string lowercasedName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {  // U+212A
      out.push_back('k');
      i += 2;
    } else if (text.compare(i, 2, "\xC4\xB0") == 0) {  // U+0130
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool isApplePrivateNCM(std::string_view n) { return startsWith(n, "anpi") || startsWith(n, "apni") || startsWith(n, "anri"); }
bool isBridge(std::string_view n) { return startsWith(n, "bridge") || contains(n, "thunderbolt"); }

Profile awdlDecision(const TavrinMediaPathInterfaceSummary& s, Profile fallback) {
  if (s.hasApplePrivateNCM) return Profile::proximityWiredLike;
  if (s.hasBridge) return Profile::wired;
  if (s.hasLowLatencyWireless && !s.hasAWDL) return Profile::localWiFi;
  return fallback;
}

Profile classifyWith(Kind kind, const TavrinMediaPathInterfaceSummary& s, TavrinPathInterfaceTypes t) {
  if (kind == Kind::vpn || t.usesCellular || kind == Kind::cellular) return Profile::vpnOrOverlay;
  if (s.hasOverlay && !s.hasNonProximityRouteInterface) return Profile::vpnOrOverlay;
  if (kind == Kind::awdl) return awdlDecision(s, Profile::awdlRadio);
  if (s.hasApplePrivateNCM) return Profile::proximityWiredLike;
  if (t.usesWired || t.usesLoopback || kind == Kind::loopback || kind == Kind::wired || s.hasBridge) return Profile::wired;
  if (kind == Kind::wifi || t.usesWiFi) return Profile::localWiFi;
  if (t.usesOther || s.hasOverlay) return s.hasOverlay ? Profile::vpnOrOverlay : Profile::other;
  return kind == Kind::other ? Profile::other : Profile::unknown;
}

}  // namespace

TavrinMediaPathInterfaceSummary TavrinMediaPathInterfaceSummary::summarize(std::span<const std::string> interfaceNames) {
  TavrinMediaPathInterfaceSummary s;
  for (const auto& raw : interfaceNames) {
    auto name = lowercasedName(platform::foundation::trimmingWhitespaceAndNewlines(raw));
    if (!name.empty()) s.names.push_back(std::move(name));
  }
  std::sort(s.names.begin(), s.names.end());
  for (const auto& n : s.names) {
    bool ncm = isApplePrivateNCM(n);
    bool awdl = startsWith(n, "awdl");
    bool llw = startsWith(n, "llw");
    bool bridge = isBridge(n);
    bool overlay = startsWith(n, "utun");
    s.hasApplePrivateNCM |= ncm;
    s.hasAWDL |= awdl;
    s.hasLowLatencyWireless |= llw;
    s.hasBridge |= bridge;
    s.hasOverlay |= overlay;
    s.hasNonProximityRouteInterface |= !(ncm || awdl || llw || bridge || overlay);
  }
  s.hasProximity = s.hasApplePrivateNCM || s.hasAWDL || s.hasLowLatencyWireless;
  return s;
}

TavrinMediaPathProfile classifyMediaPathProfile(TavrinNetworkPathKind pathKind, std::span<const std::string> interfaceNames,
                                                TavrinPathInterfaceTypes interfaceTypes) {
  return classifyWith(pathKind, TavrinMediaPathInterfaceSummary::summarize(interfaceNames), interfaceTypes);
}

TavrinMediaPathProfile resolveRealtimeMediaPathProfile(TavrinNetworkPathKind pathKind,
                                                       std::optional<TavrinMediaPathProfile> mediaPathProfile,
                                                       std::span<const std::string> interfaceNames) {
  Profile candidate = mediaPathProfile ? *mediaPathProfile : classifyMediaPathProfile(pathKind, interfaceNames);
  if (pathKind != Kind::awdl) return candidate;
  auto s = TavrinMediaPathInterfaceSummary::summarize(interfaceNames);
  if (s.hasApplePrivateNCM) return Profile::proximityWiredLike;
  if (s.hasBridge) return Profile::wired;
  if (s.hasLowLatencyWireless && !s.hasAWDL) return Profile::localWiFi;
  if (candidate == Profile::localWiFi && s.names.empty()) return Profile::localWiFi;
  if (candidate == Profile::proximityWiredLike && s.names.empty()) return Profile::proximityWiredLike;
  return Profile::awdlRadio;
}

}  // namespace tavrin::media
