#include "TavrinKit/model/TavrinStreamingRecipe.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;

pf::Json TavrinStreamingRecipe::toJson() const {
  pf::Json j = pf::Json::object();
  j["intent"] = intent.toJson();
  j["mediaStrategy"] = tavrin::toJson(mediaStrategy);
  j["presentationPolicy"] = presentationPolicy.toJson();
  if (connectivityPolicy) j["connectivityPolicy"] = connectivityPolicy->toJson();
  if (displayResolution) j["displayResolution"] = tavrin::toJson(*displayResolution);
  if (scaleFactor) j["scaleFactor"] = pf::finiteNumber(*scaleFactor, "scaleFactor");
  if (encoderOverrides) j["encoderOverrides"] = encoderOverrides->toJson();
  if (audioConfiguration) j["audioConfiguration"] = audioConfiguration->toJson();
  pf::putOptional(j, "maxConcurrentVisibleWindows", maxConcurrentVisibleWindows);
  if (sizePreset) j["sizePreset"] = tavrin::toJson(*sizePreset);
  j["useHostResolution"] = useHostResolution;
  j["decisionTrace"] = decisionTrace.toJson();
  return j;
}

TavrinStreamingRecipe TavrinStreamingRecipe::fromJson(const pf::Json& json) {
  auto readSize = [](const pf::Json& value) { return sizeFromJson(value, "displayResolution"); };
  return {
      .intent = pf::requireRecord(json, "intent", &TavrinStreamIntent::fromJson),
      .mediaStrategy = pf::requireEnum<media::TavrinMediaStrategy>(json, "mediaStrategy"),
      .presentationPolicy = pf::requireRecord(json, "presentationPolicy", &media::TavrinPresentationPolicy::fromJson),
      .connectivityPolicy =
          pf::optionalRecord(json, "connectivityPolicy", &connectivity::TavrinConnectivityPolicy::fromJson),
      .displayResolution = pf::optionalRecord(json, "displayResolution", readSize),
      .scaleFactor = pf::optionalDouble(json, "scaleFactor"),
      .encoderOverrides = pf::optionalRecord(json, "encoderOverrides", &TavrinEncoderOverrides::fromJson),
      .audioConfiguration = pf::optionalRecord(json, "audioConfiguration", &media::TavrinAudioConfiguration::fromJson),
      .maxConcurrentVisibleWindows = pf::optionalInteger<std::int64_t>(json, "maxConcurrentVisibleWindows"),
      .sizePreset = pf::optionalEnum<media::TavrinDisplaySizePreset>(json, "sizePreset"),
      .useHostResolution = pf::requireBool(json, "useHostResolution"),
      .decisionTrace = pf::requireRecord(json, "decisionTrace", &diagnostics::TavrinRecipeDecisionTrace::fromJson),
  };
}

}  // namespace tavrin::kit
