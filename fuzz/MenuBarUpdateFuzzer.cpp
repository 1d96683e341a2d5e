// Feeds arbitrary text to the menu bar update decoder. Every input either
// fails with a JSON decoding error or decodes to an update whose submenus
// nest no deeper than the decoder's bound; that update writes JSON that
// decodes to an equal menu bar with the same hash and writes the same text.
// links: fuzz_tavrin_wire
// fuzz-options: -max_len=262144 -timeout=2
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/apps/MenuBarMessages.hpp"

using namespace tavrin::wire;
namespace pf = platform::foundation;

namespace {

std::size_t depth(const std::vector<TavrinMenuItem>& items) {
  std::size_t deepest = 0;
  for (const auto& item : items) deepest = std::max(deepest, 1 + (item.submenu ? depth(*item.submenu) : 0));
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MenuBarUpdateMessage update;
  try {
    update = MenuBarUpdateMessage::fromJson(pf::parseJson(pf::ByteView(data, size)));
  } catch (const pf::JsonDecodingError&) {
    return 0;
  }
  if (update.menuBar)
    for (const auto& menu : update.menuBar->menus)
      if (depth(menu.items) > TavrinMenuItem::maximumDepth) std::abort();
  const auto text = pf::encodeJson(update.toJson());
  MenuBarUpdateMessage again;
  try {
    again = MenuBarUpdateMessage::fromJson(pf::parseJson(text));
  } catch (const pf::Error&) {
    std::abort();  // what was written must read back
  }
  if (again.streamID != update.streamID || again.menuBar != update.menuBar) std::abort();
  if (update.menuBar && std::hash<TavrinMenuBar>{}(*again.menuBar) != std::hash<TavrinMenuBar>{}(*update.menuBar))
    std::abort();
  if (pf::encodeJson(again.toJson()) != text) std::abort();
  return 0;
}
