#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

#include <string_view>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

bool TavrinDesktopCursorPresentation::lockClientCursorPreference(std::optional<TavrinDesktopCursorSource> forSource) const {
  return forSource.value_or(source) == TavrinDesktopCursorSource::host ? lockClientCursorWhenUsingHostCursor
                                                                       : lockClientCursorWhenUsingTavrinCursor;
}

void TavrinDesktopCursorPresentation::setLockClientCursorPreference(bool value,
                                                                    std::optional<TavrinDesktopCursorSource> forSource) {
  (forSource.value_or(source) == TavrinDesktopCursorSource::host ? lockClientCursorWhenUsingHostCursor
                                                                 : lockClientCursorWhenUsingTavrinCursor) = value;
}

Json TavrinDesktopCursorPresentation::toJson() const {
  Json j = Json::object();
  j["source"] = pf::rawValueJson(source);
  j["lockClientCursorWhenUsingTavrinCursor"] = lockClientCursorWhenUsingTavrinCursor;
  j["lockClientCursorWhenUsingHostCursor"] = lockClientCursorWhenUsingHostCursor;
  return j;
}

TavrinDesktopCursorPresentation TavrinDesktopCursorPresentation::fromJson(const Json& json) {
  TavrinDesktopCursorPresentation p;
  p.source = pf::requireEnum<TavrinDesktopCursorSource>(json, "source");
  p.lockClientCursorWhenUsingTavrinCursor = pf::requireBool(json, "lockClientCursorWhenUsingTavrinCursor");
  p.lockClientCursorWhenUsingHostCursor = pf::requireBool(json, "lockClientCursorWhenUsingHostCursor");
  return p;
}

}  // namespace tavrin::wire

std::size_t std::hash<tavrin::wire::TavrinDesktopCursorPresentation>::operator()(
    const tavrin::wire::TavrinDesktopCursorPresentation& p) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, platform::foundation::rawValue(p.source));
  platform::foundation::hashCombine(seed, p.lockClientCursorWhenUsingTavrinCursor);
  platform::foundation::hashCombine(seed, p.lockClientCursorWhenUsingHostCursor);
  return seed;
}
