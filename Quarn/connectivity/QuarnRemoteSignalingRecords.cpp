#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;

QuarnRemoteSignalingConfiguration::QuarnRemoteSignalingConfiguration(
    platform::http::Url baseURL, double requestTimeout, QuarnRemoteSignalingAppAuthentication appAuthentication,
    std::string_view headerPrefix)
    : baseURL(std::move(baseURL)),
      requestTimeout(requestTimeout),
      appAuthentication(std::move(appAuthentication)),
      headerPrefix(fd::lowercased(fd::trimmingWhitespaceAndNewlines(headerPrefix))) {
  if (this->headerPrefix.empty()) this->headerPrefix = defaultHeaderPrefix;
}

const QuarnRemoteSignalingConfiguration& QuarnRemoteSignalingConfiguration::defaultConfiguration() {
  static const QuarnRemoteSignalingConfiguration configuration = [] {
    auto base = platform::http::Url::parse("https://signaling.not-configured.invalid");
    if (!base) base = platform::http::Url::parse("file:///");
    return QuarnRemoteSignalingConfiguration(*base, 5, {"not-configured", "not-configured"}, defaultHeaderPrefix);
  }();
  return configuration;
}

std::optional<QuarnRemoteCandidate> readRemoteCandidate(const fd::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto transport = object.find("transport");
  auto address = object.find("address");
  auto port = object.find("port");
  if (transport == object.end() || !transport->is_string()) return std::nullopt;
  if (address == object.end() || !address->is_string()) return std::nullopt;
  if (port == object.end() || !port->is_number()) return std::nullopt;
  auto kind = transportKindFromRawValue(transport->get_ref<const std::string&>());
  if (!kind) return std::nullopt;
  try {
    return QuarnRemoteCandidate{*kind, address->get<std::string>(), fd::asInteger<std::uint16_t>(*port, "port")};
  } catch (const fd::JsonDecodingError&) {
    return std::nullopt;
  }
}

bool isArrayOfObjects(const fd::Json* member) {
  if (!member || !member->is_array()) return false;
  for (const auto& element : *member) {
    if (!element.is_object()) return false;
  }
  return true;
}

std::vector<QuarnRemoteCandidate> readRemoteCandidateList(const fd::Json* member) {
  std::vector<QuarnRemoteCandidate> candidates;
  if (!isArrayOfObjects(member)) return candidates;
  for (const auto& element : *member) {
    if (auto candidate = readRemoteCandidate(element)) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

fd::Json writeRemoteCandidateList(const std::vector<QuarnRemoteCandidate>& candidates) {
  fd::Json list = fd::Json::array();
  for (const auto& candidate : candidates) list.push_back(toJson(candidate));
  return list;
}

}  // namespace quarn
