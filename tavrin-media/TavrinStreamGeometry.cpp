#include "tavrin-media/TavrinStreamGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::media {

namespace {

bool positiveFinite(double x) { return x > 0 && std::isfinite(x); }

double normalizedLogicalDimension(double x) {
  if (!positiveFinite(x)) return 2;
  double v = std::floor(std::min(x, TavrinStreamGeometry::maximumSafeDimension));
  v -= std::fmod(v, 2.0);
  return v < 3 ? 2 : v;
}

double aligned(double x) { return static_cast<double>(TavrinStreamGeometry::alignedEncodedDimension(x)); }

struct Limits {
  double maxWidth;
  double maxHeight;
  double resolvedScale;
};

Limits encoderLimits(Size base, double scale, std::optional<std::int64_t> encoderMaxWidth,
                     std::optional<std::int64_t> encoderMaxHeight, bool disableResolutionCap) {
  if (disableResolutionCap) return {base.width, base.height, scale};
  const double cap = TavrinStreamGeometry::maximumSafeDimension;
  double maxW = encoderMaxWidth && *encoderMaxWidth >= 1 ? std::min(static_cast<double>(*encoderMaxWidth), cap) : base.width;
  double maxH = encoderMaxHeight && *encoderMaxHeight >= 1 ? std::min(static_cast<double>(*encoderMaxHeight), cap) : base.height;
  double r = scale;
  if (base.width > 0) r = std::min(r, maxW / base.width);
  if (base.height > 0) r = std::min(r, maxH / base.height);
  return {maxW, maxH, r};
}

Size fitEncodedSize(Size target, Size base, double maxW, double maxH) {
  Size a = target.width > 0 && target.height > 0 ? Size{aligned(target.width), aligned(target.height)} : Size{0, 0};
  if (!(a.width > 0) || !(a.height > 0) || !(base.width > 0) || !(base.height > 0)) return a;
  const double aspect = base.width / base.height;
  auto error = [&](Size c) { return std::fabs(c.width / c.height - aspect); };
  Size best = a;
  auto consider = [&](Size c) {
    double ec = error(c);
    double eb = error(best);
    if (std::fabs(ec - eb) > 0.0001) {
      if (ec < eb) best = c;
    } else if (c.width * c.height > best.width * best.height) {
      best = c;
    }
  };
  double w2 = aligned(aspect * a.height);
  if (w2 <= a.width && w2 <= maxW) consider({w2, a.height});
  double h3 = aligned(a.width / aspect);
  if (h3 <= a.height && h3 <= maxH) consider({a.width, h3});
  return best;
}

TavrinStreamGeometry encodedPlan(Size base, double requestedStreamScale, std::optional<std::int64_t> encoderMaxWidth,
                                 std::optional<std::int64_t> encoderMaxHeight, bool disableResolutionCap) {
  TavrinStreamGeometry g;
  g.requestedStreamScale = TavrinStreamGeometry::clampStreamScale(requestedStreamScale);
  auto limits = encoderLimits(base, g.requestedStreamScale, encoderMaxWidth, encoderMaxHeight, disableResolutionCap);
  g.resolvedStreamScale = limits.resolvedScale;
  g.encodedPixelSize = fitEncodedSize({base.width * limits.resolvedScale, base.height * limits.resolvedScale}, base,
                                      limits.maxWidth, limits.maxHeight);
  return g;
}

}  // namespace

Size TavrinStreamGeometry::normalizedLogicalSize(Size size) {
  if (!(size.width > 0 && size.height > 0)) return {0, 0};
  return {normalizedLogicalDimension(size.width), normalizedLogicalDimension(size.height)};
}

Size TavrinStreamGeometry::alignedEncodedSize(Size size) {
  if (!(size.width > 0 && size.height > 0)) return {0, 0};
  return {aligned(size.width), aligned(size.height)};
}

std::int64_t TavrinStreamGeometry::alignedEncodedDimension(double value) {
  if (!positiveFinite(value)) return 16;
  auto v = static_cast<std::int64_t>(std::round(std::min(value, maximumSafeDimension)));
  v &= ~static_cast<std::int64_t>(15);
  return v < 17 ? 16 : v;
}

double TavrinStreamGeometry::clampedDisplayScaleFactor(std::optional<double> factor) {
  if (!factor || !positiveFinite(*factor)) return 1;
  return std::max(std::min(*factor, maximumSafeDisplayScaleFactor), 1.0);
}

double TavrinStreamGeometry::clampStreamScale(double scale) {
  if (!positiveFinite(scale)) return 1;
  return std::max(std::min(scale, 1.0), 0.1);
}

TavrinStreamGeometry TavrinStreamGeometry::resolve(Size logicalSize, double displayScaleFactor, double requestedStreamScale,
                                                   std::optional<std::int64_t> encoderMaxWidth,
                                                   std::optional<std::int64_t> encoderMaxHeight,
                                                   bool disableResolutionCap) {
  const Size L = normalizedLogicalSize(logicalSize);
  const double s = clampedDisplayScaleFactor(displayScaleFactor);
  Size P{0, 0};
  if (L.width * s > 0 && L.height * s > 0) P = {aligned(L.width * s), aligned(L.height * s)};
  double f = s;
  if (L.width > 0 && L.height > 0 && P.width > 0 && P.height > 0)
    f = std::max(1.0, (P.width / L.width + P.height / L.height) / 2);
  const Size B = P.width > 0 && P.height > 0 ? alignedEncodedSize(P) : Size{0, 0};
  auto g = encodedPlan(B, requestedStreamScale, encoderMaxWidth, encoderMaxHeight, disableResolutionCap);
  g.logicalSize = L;
  g.displayScaleFactor = f;
  g.displayPixelSize = P;
  return g;
}

TavrinStreamGeometry TavrinStreamGeometry::resolveEncodedPlan(Size basePixelSize, double requestedStreamScale,
                                                              std::optional<std::int64_t> encoderMaxWidth,
                                                              std::optional<std::int64_t> encoderMaxHeight,
                                                              bool disableResolutionCap) {
  const Size B = alignedEncodedSize(basePixelSize);
  auto g = encodedPlan(B, requestedStreamScale, encoderMaxWidth, encoderMaxHeight, disableResolutionCap);
  g.logicalSize = {0, 0};
  g.displayScaleFactor = 1;
  g.displayPixelSize = B;
  return g;
}

DesktopGeometryIdentity::DesktopGeometryIdentity(Size logicalSize, Size displayPixelSize, Size encodedPixelSize,
                                                 bool disableResolutionCap)
    : logicalSize(TavrinStreamGeometry::normalizedLogicalSize(logicalSize)),
      displayPixelSize(TavrinStreamGeometry::alignedEncodedSize(displayPixelSize)),
      encodedPixelSize(TavrinStreamGeometry::alignedEncodedSize(encodedPixelSize)),
      disableResolutionCap(disableResolutionCap) {}

DesktopGeometryContract DesktopGeometryContract::make(
    std::optional<platform::foundation::UUID> contractID, std::optional<std::string> sceneIdentity,
    std::optional<std::int64_t> refreshTargetHz, Size logicalSize, std::optional<double> requestedDisplayScaleFactor,
    double acceptedDisplayScaleFactor, Size displayPixelSize, double requestedStreamScale, double resolvedStreamScale,
    Size encodedPixelSize, std::optional<std::int64_t> encoderMaxWidth, std::optional<std::int64_t> encoderMaxHeight,
    bool disableResolutionCap) {
  DesktopGeometryContract c;
  c.contractID = contractID ? *contractID : platform::foundation::UUID::random();
  if (sceneIdentity && !sceneIdentity->empty()) c.sceneIdentity = std::move(sceneIdentity);
  if (refreshTargetHz) c.refreshTargetHz = std::max<std::int64_t>(*refreshTargetHz, 1);
  c.logicalSize = TavrinStreamGeometry::normalizedLogicalSize(logicalSize);
  if (requestedDisplayScaleFactor)
    c.requestedDisplayScaleFactor = TavrinStreamGeometry::clampedDisplayScaleFactor(requestedDisplayScaleFactor);
  c.acceptedDisplayScaleFactor = TavrinStreamGeometry::clampedDisplayScaleFactor(acceptedDisplayScaleFactor);
  c.displayPixelSize = TavrinStreamGeometry::alignedEncodedSize(displayPixelSize);
  c.requestedStreamScale = TavrinStreamGeometry::clampStreamScale(requestedStreamScale);
  c.resolvedStreamScale = TavrinStreamGeometry::clampStreamScale(resolvedStreamScale);
  c.encodedPixelSize = TavrinStreamGeometry::alignedEncodedSize(encodedPixelSize);
  c.encoderMaxWidth = encoderMaxWidth;
  c.encoderMaxHeight = encoderMaxHeight;
  c.disableResolutionCap = disableResolutionCap;
  return c;
}

DesktopGeometryContract DesktopGeometryContract::resolving(
    std::optional<platform::foundation::UUID> contractID, std::optional<std::string> sceneIdentity,
    std::optional<std::int64_t> refreshTargetHz, Size logicalSize, std::optional<double> requestedDisplayScaleFactor,
    double requestedStreamScale, std::optional<std::int64_t> encoderMaxWidth,
    std::optional<std::int64_t> encoderMaxHeight, bool disableResolutionCap) {
  auto g = TavrinStreamGeometry::resolve(logicalSize, requestedDisplayScaleFactor.value_or(1.0), requestedStreamScale,
                                         encoderMaxWidth, encoderMaxHeight, disableResolutionCap);
  return make(contractID, std::move(sceneIdentity), refreshTargetHz, g.logicalSize, requestedDisplayScaleFactor,
              g.displayScaleFactor, g.displayPixelSize, g.requestedStreamScale, g.resolvedStreamScale,
              g.encodedPixelSize, encoderMaxWidth, encoderMaxHeight, disableResolutionCap);
}

TavrinStreamCadenceTarget::TavrinStreamCadenceTarget(std::int64_t sourceFPS, std::optional<std::int64_t> displayFPS,
                                                     TavrinStreamLatencyMode latencyMode,
                                                     std::optional<std::int64_t> playoutDelayFrames)
    : sourceFPS(normalizedFPS(sourceFPS)),
      displayFPS(normalizedFPS(displayFPS.value_or(sourceFPS))),
      latencyMode(latencyMode),
      playoutDelayFrames(playoutDelayFrames
                             ? clampedPlayoutDelayFrames(*playoutDelayFrames)
                             : std::min(defaultPlayoutDelayFrames(latencyMode), maximumPlayoutDelayFrames)) {}

std::int64_t TavrinStreamCadenceTarget::normalizedFPS(std::int64_t fps) {
  if (fps < 2) return 1;
  return std::min<std::int64_t>(fps, 240);
}

std::int64_t TavrinStreamCadenceTarget::clampedPlayoutDelayFrames(std::int64_t frames) {
  return std::clamp<std::int64_t>(frames, 0, maximumPlayoutDelayFrames);
}

std::int64_t TavrinStreamCadenceTarget::defaultPlayoutDelayFrames(TavrinStreamLatencyMode mode) {
  switch (mode) {
    case TavrinStreamLatencyMode::lowestLatency:
      return 0;
    case TavrinStreamLatencyMode::balanced:
      return 2;
    case TavrinStreamLatencyMode::smoothest:
      return 4;
  }
  return 0;
}

}  // namespace tavrin::media
