// The kit's latency switches. Each is looked up first in the environment
// variable named like its defaults key, then in the key's upper-snake form,
// then in the user defaults, and falls back to its compiled-in default. The
// forms with arguments read their sources afresh at every call; the forms
// without, over the process's environment and standard suite, keep their
// answer until the suite's file changes, so that input paths may ask them on
// every event.
//
//   if (TavrinLatencyOptions::disablePriorityInput()) ...                  // process environment, standard suite
//   auto mode = TavrinLatencyOptions::videoIngressMode(environment, suite);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/RawValues.hpp"

namespace platform::foundation {
class DefaultsSuite;
}

namespace tavrin::kit {

enum class TavrinVideoIngressMode { direct, processor };
PLATFORM_RAW_VALUES(TavrinVideoIngressMode, {TavrinVideoIngressMode::direct, "direct"},
                    {TavrinVideoIngressMode::processor, "processor"})

namespace TavrinLatencyOptions {

using Environment = std::map<std::string, std::string>;

inline constexpr std::string_view videoIngressModeKey = "TavrinVideoIngressMode";
inline constexpr std::string_view disablePriorityInputKey = "TavrinDisablePriorityInput";
inline constexpr std::string_view disableStreamingBackgroundRefreshKey = "TavrinDisableStreamingBackgroundRefresh";
inline constexpr std::string_view latencyDiagnosticsKey = "TavrinLatencyDiagnostics";

/// "TavrinDisablePriorityInput" → "TAVRIN_DISABLE_PRIORITY_INPUT".
[[nodiscard]] std::string environmentKey(std::string_view key);
/// The normalised token under the key, its upper-snake form, or the defaults'
/// text, in that order; an environment entry under the key itself decides even
/// when it reads as nothing.
[[nodiscard]] std::optional<std::string> stringValue(std::string_view key, const Environment& environment,
                                                     const platform::foundation::DefaultsSuite& defaults);
/// The boolean switch rule for one key and its default.
[[nodiscard]] bool booleanValue(std::string_view key, bool defaultValue, const Environment& environment,
                                const platform::foundation::DefaultsSuite& defaults);

/// `direct` only for the token "direct"; `processor` otherwise.
[[nodiscard]] TavrinVideoIngressMode videoIngressMode(const Environment& environment,
                                                      const platform::foundation::DefaultsSuite& defaults);
/// Default false.
[[nodiscard]] bool disablePriorityInput(const Environment& environment,
                                        const platform::foundation::DefaultsSuite& defaults);
/// Default true.
[[nodiscard]] bool disableStreamingBackgroundRefresh(const Environment& environment,
                                                     const platform::foundation::DefaultsSuite& defaults);
/// True when TAVRIN_LOG holds "all" and not "none"; else the switch, default false.
[[nodiscard]] bool latencyDiagnosticsEnabled(const Environment& environment,
                                             const platform::foundation::DefaultsSuite& defaults);

/// The same over the process environment as it was at the first call and the
/// standard suite, read again only once its file changed (an atomic load otherwise).
[[nodiscard]] TavrinVideoIngressMode videoIngressMode();
[[nodiscard]] bool disablePriorityInput();
[[nodiscard]] bool disableStreamingBackgroundRefresh();
[[nodiscard]] bool latencyDiagnosticsEnabled();

}  // namespace TavrinLatencyOptions

}  // namespace tavrin::kit
