#include "TavrinKit/model/TavrinStreamIntent.hpp"

#include <array>
#include <string_view>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;
using media::StreamPresentationRequest;

namespace {

constexpr std::array<std::string_view, 3> caseKeys = {"app", "desktop", "custom"};
constexpr std::string_view payloadKey = "_0";

void putPresentationRequest(pf::Json& j, const std::optional<StreamPresentationRequest>& request) {
  if (request) j["presentationRequest"] = request->toJson();
}

std::optional<StreamPresentationRequest> optionalPresentationRequest(const pf::Json& json) {
  return pf::optionalRecord(json, "presentationRequest", &StreamPresentationRequest::fromJson);
}

std::optional<Size> optionalSize(const pf::Json& json, const char* key) {
  return pf::optionalRecord(json, key, [key](const pf::Json& value) { return sizeFromJson(value, key); });
}

}  // namespace

pf::Json TavrinAppStreamIntent::toJson() const {
  pf::Json j = pf::Json::object();
  j["bundleIdentifier"] = bundleIdentifier;
  if (displayResolution) j["displayResolution"] = tavrin::toJson(*displayResolution);
  putPresentationRequest(j, presentationRequest);
  return j;
}

TavrinAppStreamIntent TavrinAppStreamIntent::fromJson(const pf::Json& json) {
  return {
      .bundleIdentifier = pf::requireString(json, "bundleIdentifier"),
      .displayResolution = optionalSize(json, "displayResolution"),
      .presentationRequest = optionalPresentationRequest(json),
  };
}

pf::Json TavrinDesktopStreamIntent::toJson() const {
  pf::Json j = pf::Json::object();
  j["mode"] = tavrin::toJson(mode);
  j["cursorPresentation"] = cursorPresentation.toJson();
  if (drawableSize) j["drawableSize"] = tavrin::toJson(*drawableSize);
  if (drawableScaleFactor) j["drawableScaleFactor"] = pf::finiteNumber(*drawableScaleFactor, "drawableScaleFactor");
  putPresentationRequest(j, presentationRequest);
  return j;
}

TavrinDesktopStreamIntent TavrinDesktopStreamIntent::fromJson(const pf::Json& json) {
  return {
      .mode = pf::requireEnum<media::TavrinDesktopStreamMode>(json, "mode"),
      .cursorPresentation =
          pf::requireRecord(json, "cursorPresentation", &wire::TavrinDesktopCursorPresentation::fromJson),
      .drawableSize = optionalSize(json, "drawableSize"),
      .drawableScaleFactor = pf::optionalDouble(json, "drawableScaleFactor"),
      .presentationRequest = optionalPresentationRequest(json),
  };
}

pf::Json TavrinCustomStreamIntent::toJson() const {
  pf::Json j = pf::Json::object();
  j["request"] = request.toJson();
  putPresentationRequest(j, presentationRequest);
  return j;
}

TavrinCustomStreamIntent TavrinCustomStreamIntent::fromJson(const pf::Json& json) {
  return {
      .request = pf::requireRecord(json, "request", &TavrinCustomStreamRequest::fromJson),
      .presentationRequest = optionalPresentationRequest(json),
  };
}

media::TavrinStreamKind TavrinStreamIntent::streamKind() const noexcept {
  switch (intentCase()) {
    case Case::app:
      return media::TavrinStreamKind::app;
    case Case::desktop:
      return media::TavrinStreamKind::desktop;
    case Case::custom:
      break;
  }
  return media::TavrinStreamKind::custom;
}

pf::Json TavrinStreamIntent::toJson() const {
  pf::Json payload = std::visit([](const auto& record) { return record.toJson(); }, payload_);
  pf::Json inner = pf::Json::object();
  inner[std::string(payloadKey)] = std::move(payload);
  return singleCaseObject(caseKeys[payload_.index()], std::move(inner));
}

TavrinStreamIntent TavrinStreamIntent::fromJson(const pf::Json& json) {
  auto [name, inner] = decodeSingleCaseKey(json, caseKeys);
  const pf::Json& payload = pf::requireMember(*inner, payloadKey);
  if (name == caseKeys[0]) return app(TavrinAppStreamIntent::fromJson(payload));
  if (name == caseKeys[1]) return desktop(TavrinDesktopStreamIntent::fromJson(payload));
  return custom(TavrinCustomStreamIntent::fromJson(payload));
}

}  // namespace tavrin::kit
