#include "tavrin-diagnostics/TavrinLogCategory.hpp"

namespace tavrin::diagnostics {
namespace {

struct Row {
  TavrinLogCategory category;
  std::string_view raw;
};

constexpr std::array<Row, tavrinLogCategoryCount> rows{{
    {TavrinLogCategory::timing, "timing"},
    {TavrinLogCategory::metrics, "metrics"},
    {TavrinLogCategory::capture, "capture"},
    {TavrinLogCategory::encoder, "encoder"},
    {TavrinLogCategory::decoder, "decoder"},
    {TavrinLogCategory::client, "client"},
    {TavrinLogCategory::host, "host"},
    {TavrinLogCategory::renderer, "renderer"},
    {TavrinLogCategory::appState, "appState"},
    {TavrinLogCategory::windowFilter, "windowFilter"},
    {TavrinLogCategory::stream, "stream"},
    {TavrinLogCategory::frameAssembly, "frameAssembly"},
    {TavrinLogCategory::discovery, "discovery"},
    {TavrinLogCategory::network, "network"},
    {TavrinLogCategory::accessibility, "accessibility"},
    {TavrinLogCategory::windowActivator, "windowActivator"},
    {TavrinLogCategory::menuBar, "menuBar"},
    {TavrinLogCategory::bootstrap, "bootstrap"},
    {TavrinLogCategory::ssh, "ssh"},
    {TavrinLogCategory::wol, "wol"},
    {TavrinLogCategory::bootstrapHandoff, "bootstrap_handoff"},
}};

constexpr std::array<TavrinLogCategory, tavrinLogCategoryCount> makeAllCases() {
  std::array<TavrinLogCategory, tavrinLogCategoryCount> cases{};
  for (std::size_t i = 0; i < rows.size(); ++i) cases[i] = rows[i].category;
  return cases;
}

constexpr auto cases = makeAllCases();

}  // namespace

const std::array<TavrinLogCategory, tavrinLogCategoryCount>& allCases() { return cases; }

std::string_view rawValue(TavrinLogCategory category) {
  const auto index = static_cast<std::size_t>(category);
  return index < rows.size() ? rows[index].raw : std::string_view{};
}

std::optional<TavrinLogCategory> fromRawValue(std::string_view text) {
  for (const auto& row : rows) {
    if (row.raw == text) return row.category;
  }
  return std::nullopt;
}

}  // namespace tavrin::diagnostics
