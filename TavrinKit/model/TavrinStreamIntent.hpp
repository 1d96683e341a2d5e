// What a client wants a host to stream: an application (by bundle
// identifier), the host's desktop (a mode and a cursor presentation), or a
// custom stream (a custom stream request). Each may carry a presentation
// request. Immutable values; the kit derives only the stream kind.
//
// JSON: {"app": {"_0": {...}}}, {"desktop": {"_0": {...}}} or
// {"custom": {"_0": {...}}}. Optional fields are left out when absent and read
// as absent when missing or null; sizes travel as [width, height].
//
//   auto intent = TavrinStreamIntent::app({"com.example.Editor", std::nullopt, std::nullopt});
//   auto json = intent.toJson();   // {"app":{"_0":{"bundleIdentifier":"com.example.Editor"}}}
//   auto kind = TavrinStreamIntent::fromJson(json).streamKind();   // app
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "TavrinKit/model/TavrinCustomStreamRequest.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinPresentationPolicy.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

namespace tavrin::kit {

struct TavrinAppStreamIntent {
  std::string bundleIdentifier;
  std::optional<Size> displayResolution;
  std::optional<media::StreamPresentationRequest> presentationRequest;

  friend bool operator==(const TavrinAppStreamIntent&, const TavrinAppStreamIntent&) = default;

  /// Throws JsonEncodingError for a non-finite size.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinAppStreamIntent fromJson(const platform::foundation::Json& json);
};

struct TavrinDesktopStreamIntent {
  media::TavrinDesktopStreamMode mode = media::TavrinDesktopStreamMode::unified;
  wire::TavrinDesktopCursorPresentation cursorPresentation;
  std::optional<Size> drawableSize;
  std::optional<double> drawableScaleFactor;
  std::optional<media::StreamPresentationRequest> presentationRequest;

  /// A NaN scale factor is unequal to every value, itself included.
  friend bool operator==(const TavrinDesktopStreamIntent&, const TavrinDesktopStreamIntent&) = default;

  /// Throws JsonEncodingError for a non-finite size or scale factor.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinDesktopStreamIntent fromJson(const platform::foundation::Json& json);
};

struct TavrinCustomStreamIntent {
  TavrinCustomStreamRequest request;
  std::optional<media::StreamPresentationRequest> presentationRequest;

  friend bool operator==(const TavrinCustomStreamIntent&, const TavrinCustomStreamIntent&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinCustomStreamIntent fromJson(const platform::foundation::Json& json);
};

class TavrinStreamIntent {
 public:
  enum class Case { app, desktop, custom };

  [[nodiscard]] static TavrinStreamIntent app(TavrinAppStreamIntent payload) { return TavrinStreamIntent(std::move(payload)); }
  [[nodiscard]] static TavrinStreamIntent desktop(TavrinDesktopStreamIntent payload) {
    return TavrinStreamIntent(std::move(payload));
  }
  [[nodiscard]] static TavrinStreamIntent custom(TavrinCustomStreamIntent payload) {
    return TavrinStreamIntent(std::move(payload));
  }

  [[nodiscard]] Case intentCase() const noexcept { return static_cast<Case>(payload_.index()); }
  /// The stream kind of the same name as the case.
  [[nodiscard]] media::TavrinStreamKind streamKind() const noexcept;

  /// The payload of that case, or nullptr for another case.
  [[nodiscard]] const TavrinAppStreamIntent* appIntent() const noexcept { return std::get_if<0>(&payload_); }
  [[nodiscard]] const TavrinDesktopStreamIntent* desktopIntent() const noexcept { return std::get_if<1>(&payload_); }
  [[nodiscard]] const TavrinCustomStreamIntent* customIntent() const noexcept { return std::get_if<2>(&payload_); }

  /// Same case and equal payloads.
  friend bool operator==(const TavrinStreamIntent&, const TavrinStreamIntent&) = default;

  /// {"<case>": {"_0": payload}}. Throws JsonEncodingError from the payload.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Exactly one member must name a case (others are ignored), else
  /// JsonDecodingError("Invalid number of keys found, expected one.");
  /// the payload's own errors pass through.
  [[nodiscard]] static TavrinStreamIntent fromJson(const platform::foundation::Json& json);

 private:
  using Payload = std::variant<TavrinAppStreamIntent, TavrinDesktopStreamIntent, TavrinCustomStreamIntent>;
  explicit TavrinStreamIntent(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

}  // namespace tavrin::kit
