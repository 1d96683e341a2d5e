#include "tavrin-media/TavrinWindow.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Localization.hpp"
#include "platform/foundation/Hashing.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

std::string TavrinWindow::displayName() const {
  if (title && !title->empty()) return *title;
  if (application) return application->name;
  return pf::localizedString("Untitled Window");
}

TavrinWindow TavrinWindow::withTabCount(std::int64_t count) const {
  TavrinWindow copy = *this;
  copy.tabCount = count;
  return copy;
}

Json TavrinWindow::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  pf::putOptional(j, "title", title);
  if (application) j["application"] = application->toJson();
  j["frame"] = tavrin::toJson(frame);
  j["isOnScreen"] = isOnScreen;
  j["windowLayer"] = windowLayer;
  j["tabCount"] = tabCount;
  return j;
}

TavrinWindow TavrinWindow::fromJson(const Json& json) {
  TavrinWindow w;
  w.id = pf::requireInteger<std::uint32_t>(json, "id");
  w.title = pf::optionalString(json, "title");
  if (auto* app = pf::optionalMember(json, "application")) w.application = TavrinApplication::fromJson(*app);
  w.frame = rectFromJson(pf::requireMember(json, "frame"), "frame");
  w.isOnScreen = pf::requireBool(json, "isOnScreen");
  w.windowLayer = pf::requireInteger<std::int64_t>(json, "windowLayer");
  w.tabCount = pf::requireInteger<std::int64_t>(json, "tabCount");
  return w;
}

}  // namespace tavrin::media

std::size_t std::hash<tavrin::media::TavrinWindow>::operator()(const tavrin::media::TavrinWindow& w) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, w.id);
  platform::foundation::hashCombine(seed, w.title.has_value());
  if (w.title) platform::foundation::hashCombine(seed, *w.title);
  platform::foundation::hashCombine(seed, w.application.has_value());
  if (w.application) platform::foundation::hashCombine(seed, *w.application);
  seed ^= tavrin::hashValue(w.frame) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
  platform::foundation::hashCombine(seed, w.isOnScreen);
  platform::foundation::hashCombine(seed, w.windowLayer);
  platform::foundation::hashCombine(seed, w.tabCount);
  return seed;
}
