// The host's record of one window. JSON keys are the field names; "title"
// and "application" are left out when absent, the frame is written as
// [[x, y], [width, height]], and every other key is required.
//
//   auto tabs = window.withTabCount(3);
//   std::string label = window.displayName();   // title, else the app's name, else "Untitled Window"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinApplication.hpp"

namespace tavrin::media {

struct TavrinWindow {
  std::uint32_t id = 0;
  std::optional<std::string> title;
  std::optional<TavrinApplication> application;
  Rect frame;
  bool isOnScreen = false;
  std::int64_t windowLayer = 0;
  std::int64_t tabCount = 0;

  friend bool operator==(const TavrinWindow&, const TavrinWindow&) = default;

  /// The title when present and not empty, else the application's name, else "Untitled Window".
  [[nodiscard]] std::string displayName() const;
  [[nodiscard]] TavrinWindow withTabCount(std::int64_t count) const;

  /// Throws JsonEncodingError for a non-finite frame.
  [[nodiscard]] Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinWindow fromJson(const Json& json);
};

}  // namespace tavrin::media

template <>
struct std::hash<tavrin::media::TavrinWindow> {
  std::size_t operator()(const tavrin::media::TavrinWindow& window) const noexcept;
};
