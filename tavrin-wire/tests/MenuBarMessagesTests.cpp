// The mirrored menu bar: separators, submenu presence, modifier bits, and
// trees as deep as the decoder accepts (and one level deeper), whose equality
// and hashing must not recurse.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/apps/MenuBarMessages.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
using pf::UUID;

std::string itemJson(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","title":"Open","isEnabled":true,"isSeparator":false)" + extra +
         R"(,"actionPath":[0,1],"isChecked":false,"isMixed":false})";
}

const std::string kId = "11111111-2222-4333-8444-555555555555";

/// An update whose first menu's first item carries submenus `levels` deep in all
/// (1: the item has no submenu).
std::string deepUpdate(std::size_t levels) {
  std::string item = itemJson(kId);
  for (std::size_t level = 1; level < levels; ++level) item = itemJson(kId, R"(,"submenu":[)" + item + "]");
  return R"({"streamID":1,"menuBar":{"bundleIdentifier":"app","menus":[{"id":")" + kId + R"(","title":"File","items":[)" +
         item + R"(],"menuIndex":1}],"version":3}})";
}

TavrinMenuItem item(std::string title, std::vector<std::int64_t> path) {
  TavrinMenuItem result;
  result.id = UUID::random();
  result.title = std::move(title);
  result.isEnabled = true;
  result.actionPath = std::move(path);
  return result;
}

TEST(MenuBarMessagesTest, SeparatorsAreDistinctAndWriteNoShortcutOrSubmenu) {
  const auto a = TavrinMenuItem::separator({2, 3});
  const auto b = TavrinMenuItem::separator({2, 3});
  EXPECT_NE(a, b);  // each has its own id
  EXPECT_NE(std::hash<TavrinMenuItem>{}(a), std::hash<TavrinMenuItem>{}(b));
  const auto json = a.toJson();
  EXPECT_EQ(pf::encodeJson(json), R"({"id":)" + pf::encodeJson(pf::jsonUUID(a.id)) +
                                      R"(,"title":"","isEnabled":false,"isSeparator":true,"actionPath":[2,3],"isChecked":false,"isMixed":false})");
  EXPECT_EQ(TavrinMenuItem::fromJson(json), a);
}

TEST(MenuBarMessagesTest, AnEmptySubmenuIsNotAnAbsentOne) {
  auto plain = item("Recent", {1});
  auto empty = plain;
  empty.submenu.emplace();
  EXPECT_NE(plain, empty);
  EXPECT_NE(pf::encodeJson(plain.toJson()), pf::encodeJson(empty.toJson()));
  EXPECT_EQ(TavrinMenuItem::fromJson(empty.toJson()).submenu, std::vector<TavrinMenuItem>{});
  EXPECT_EQ(TavrinMenuItem::fromJson(plain.toJson()).submenu, std::nullopt);
  EXPECT_EQ(TavrinMenuItem::fromJson(pf::parseJson(itemJson(kId, R"(,"submenu":null)"))).submenu, std::nullopt);
}

TEST(MenuBarMessagesTest, UpdatesAndRequests) {
  EXPECT_EQ(pf::encodeJson(MenuBarUpdateMessage{9, std::nullopt}.toJson()), R"({"streamID":9})");
  const auto empty = MenuBarUpdateMessage::fromJson(pf::parseJson(R"({"streamID":1,"menuBar":{"bundleIdentifier":"a","menus":[],"version":0}})"));
  ASSERT_TRUE(empty.menuBar);
  EXPECT_TRUE(empty.menuBar->menus.empty());

  // Bits that no modifier names travel and compare unchanged.
  const auto shortcut = TavrinKeyboardShortcut::fromJson(pf::parseJson(R"({"key":"s","modifiers":4294967424})"));
  EXPECT_EQ(shortcut.modifiers.rawValue(), 4294967424u);
  EXPECT_EQ(pf::encodeJson(shortcut.toJson()), R"({"key":"s","modifiers":4294967424})");
  EXPECT_NE(shortcut, (TavrinKeyboardShortcut{"s", input::TavrinModifierFlags(128)}));

  const std::string bad[] = {
      R"({"streamID":1,"menuBar":{"bundleIdentifier":"a","menus":[],"version":-1}})",
      R"({"streamID":1,"menuBar":{"bundleIdentifier":"a","menus":[],"version":1.5}})",
      R"({"streamID":65536})",
      R"({"streamID":1,"menuBar":{"bundleIdentifier":"a","menus":[{"id":")" + kId + R"(","title":"F","menuIndex":0,"items":[{"id":")" + kId +
          R"(","title":"x","isEnabled":true,"isSeparator":false,"actionPath":[],"isMixed":false}]}],"version":1}})",
      R"({"streamID":1,"menuBar":{"bundleIdentifier":"a","menus":[{"id":")" + kId + R"(","title":"F","menuIndex":0,"items":[)" +
          itemJson(kId, R"(,"keyboardShortcut":{"key":"q","modifiers":-1})") + "]}],\"version\":1}}",
      R"({"streamID":1,"menuBar":{"bundleIdentifier":"a","menus":[{"id":"menu","title":"F","menuIndex":0,"items":[]}],"version":1}})",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)MenuBarUpdateMessage::fromJson(pf::parseJson(text)), pf::JsonDecodingError);
  }

  const std::string request = R"({"streamID":2,"actionPath":[3,-1,0]})";
  EXPECT_EQ(pf::encodeJson(MenuActionRequestMessage::fromJson(pf::parseJson(request)).toJson()), request);
  EXPECT_THROW((void)MenuActionRequestMessage::fromJson(pf::parseJson(R"({"streamID":2,"actionPath":[1.5]})")),
               pf::JsonDecodingError);
  EXPECT_THROW((void)MenuActionRequestMessage::fromJson(pf::parseJson(R"({"streamID":2})")), pf::JsonDecodingError);
}

TEST(MenuBarMessagesTest, TreesUpToTheDepthBoundRoundTripAndDeeperOnesFail) {
  const auto text = deepUpdate(TavrinMenuItem::maximumDepth);
  const auto update = MenuBarUpdateMessage::fromJson(pf::parseJson(text));
  EXPECT_TRUE(pf::encodeJson(update.toJson()) == text);  // (too long to print)
  std::size_t levels = 0;
  for (const TavrinMenuItem* at = &update.menuBar->menus[0].items[0]; at; ++levels)
    at = at->submenu && !at->submenu->empty() ? &(*at->submenu)[0] : nullptr;
  EXPECT_EQ(levels, TavrinMenuItem::maximumDepth);

  EXPECT_THROW((void)MenuBarUpdateMessage::fromJson(pf::parseJson(deepUpdate(TavrinMenuItem::maximumDepth + 1))),
               pf::JsonDecodingError);
  // An empty submenu on the deepest level adds no items below it.
  std::string emptyBelow = deepUpdate(TavrinMenuItem::maximumDepth);
  const std::string leaf = R"("isSeparator":false,"actionPath")";
  emptyBelow.replace(emptyBelow.rfind(leaf), leaf.size(), R"("isSeparator":false,"submenu":[],"actionPath")");
  EXPECT_NO_THROW((void)MenuBarUpdateMessage::fromJson(pf::parseJson(emptyBelow)));
}

TEST(MenuBarMessagesTest, EqualityAndHashingWalkWholeTreesWithoutRecursion) {
  // Far deeper than any decoded tree, built in code: comparing, hashing and
  // copying must not exhaust the stack.
  auto build = [](std::size_t depth, std::int64_t leafPath) {
    TavrinMenuItem root = item("root", {0});
    TavrinMenuItem* at = &root;
    for (std::size_t i = 0; i < depth; ++i) {
      at->submenu.emplace();
      at->submenu->push_back(item("level", {static_cast<std::int64_t>(i)}));
      at = &at->submenu->back();
    }
    at->actionPath = {leafPath};
    return root;
  };
  auto a = build(2000, 1);
  auto b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TavrinMenuItem>{}(a), std::hash<TavrinMenuItem>{}(b));
  auto c = build(2000, 2);
  (*c.submenu)[0].id = (*a.submenu)[0].id;
  EXPECT_NE(a, c);

  // A change at the bottom of a tree changes its equality and, here, its hash.
  TavrinMenuItem* leaf = &b;
  while (leaf->submenu) leaf = &leaf->submenu->back();
  leaf->isChecked = true;
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<TavrinMenuItem>{}(a), std::hash<TavrinMenuItem>{}(b));

  // Shape counts: one item with two children is not two nested items.
  auto wide = item("p", {0});
  wide.submenu = std::vector<TavrinMenuItem>{item("x", {1}), item("y", {2})};
  auto deep = wide;
  (*deep.submenu)[0].submenu = std::vector<TavrinMenuItem>{(*deep.submenu)[1]};
  deep.submenu->pop_back();
  EXPECT_NE(wide, deep);
  EXPECT_NE(std::hash<TavrinMenuItem>{}(wide), std::hash<TavrinMenuItem>{}(deep));

  TavrinMenuBar bar{"app", {TavrinMenu{UUID::random(), "File", {wide}, 0}}, 1};
  auto renumbered = bar;
  renumbered.version = 2;
  std::unordered_set<TavrinMenuBar> bars{bar, bar, renumbered};
  EXPECT_EQ(bars.size(), 2u);
}

}  // namespace
}  // namespace tavrin::wire
