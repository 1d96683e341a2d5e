// Typing credentials into the lock or login screen with synthetic events:
// a click into the middle of the display, the user name and Tab when one is
// asked for, the password and Return. Characters map to fixed US ANSI key
// codes with an explicit Shift.
#include <array>
#include <utility>

#include "TavrinBootstrapShared/TavrinLoginSessionState.hpp"
#include "TavrinBootstrapShared/UnlockManager.hpp"
#include "TavrinBootstrapShared/detail/SessionLog.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Utf8.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using KeyStroke = UnlockManager::KeyStroke;
using platform::console::InputEvent;
namespace keys = platform::console::keyCodes;

constexpr std::array<std::uint16_t, 10> digitCodes{29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
constexpr std::array<std::uint16_t, 26> letterCodes{0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                    45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};

struct Punctuation {
  char character;
  std::uint16_t code;
  bool shift;
};
constexpr std::array<Punctuation, 33> punctuation{{
    {' ', 49, false}, {'-', 27, false}, {'=', 24, false}, {'[', 33, false}, {']', 30, false}, {'\\', 42, false},
    {';', 41, false}, {'\'', 39, false}, {',', 43, false}, {'.', 47, false}, {'/', 44, false}, {'`', 50, false},
    {'!', 18, true},  {'@', 19, true},  {'#', 20, true},  {'$', 21, true},  {'%', 23, true},  {'^', 22, true},
    {'&', 26, true},  {'*', 28, true},  {'(', 25, true},  {')', 29, true},  {'_', 27, true},  {'+', 24, true},
    {'{', 33, true},  {'}', 30, true},  {'|', 42, true},  {':', 41, true},  {'"', 39, true},  {'<', 43, true},
    {'>', 47, true},  {'?', 44, true},  {'~', 50, true},
}};

/// One code point at `index`; a byte that starts no valid sequence is one unit of its own.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t index) {
  const auto unit = platform::foundation::decodeUtf8At(text, index);
  return {unit.codePoint, unit.length};
}

/// Code points that attach to the character before them.
bool extendsCharacter(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x200D;
}

}  // namespace

std::vector<std::string> UnlockManager::characters(std::string_view text) {
  std::vector<std::string> result;
  std::size_t index = 0;
  while (index < text.size()) {
    const std::size_t start = index;
    auto [first, length] = decode(text, index);
    index += length;
    if (first == U'\r' && index < text.size() && text[index] == '\n') {
      ++index;
    } else {
      bool joined = false;
      while (index < text.size()) {
        auto [next, nextLength] = decode(text, index);
        if (extendsCharacter(next)) {
          joined = next == 0x200D;
          index += nextLength;
        } else if (joined) {
          joined = false;
          index += nextLength;
        } else {
          break;
        }
      }
    }
    result.emplace_back(text.substr(start, index - start));
  }
  return result;
}

std::optional<KeyStroke> UnlockManager::keyCode(std::string_view character) {
  // Every key of the tables types one ASCII character; nothing else has a stroke.
  if (character.size() != 1) return std::nullopt;
  const char c = character[0];
  if (c >= '0' && c <= '9') return KeyStroke{digitCodes[static_cast<std::size_t>(c - '0')], false};
  if (c >= 'a' && c <= 'z') return KeyStroke{letterCodes[static_cast<std::size_t>(c - 'a')], false};
  if (c >= 'A' && c <= 'Z') return KeyStroke{letterCodes[static_cast<std::size_t>(c - 'A')], true};
  for (const auto& entry : punctuation) {
    if (entry.character == c) return KeyStroke{entry.code, entry.shift};
  }
  return std::nullopt;
}

bool UnlockManager::canType(std::string_view text) {
  for (const auto& character : characters(text)) {
    if (!keyCode(character)) return false;
  }
  return true;
}

void UnlockManager::postKey(std::uint16_t code, bool down) { environment_.post(InputEvent::key(code, down)); }

boost::asio::awaitable<void> UnlockManager::clickDisplayCenter() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<void> { co_await self->click(); });
}

boost::asio::awaitable<void> UnlockManager::click() {
  const auto bounds = co_await environment_.displayBounds();
  const auto center = bounds.center();
  environment_.post(InputEvent::leftMouse(center, true));
  environment_.post(InputEvent::leftMouse(center, false));
  (void)co_await pauseCompleted(clickPause);
}

boost::asio::awaitable<bool> UnlockManager::typeStringViaCGEvent(std::string text) {
  auto self = shared_from_this();
  auto body = [self, text = std::move(text)]() -> boost::asio::awaitable<bool> {
    co_return co_await self->typeString(text);
  };
  return platform::concurrency::runOn(strand_, std::move(body));
}

boost::asio::awaitable<bool> UnlockManager::typeString(const std::string& text) {
  detail::logHost(PLATFORM_CALL_SITE_NAMED("typeStringViaCGEvent()"),
                  [] { return "Typing credential text via CGEvent"; });
  for (const auto& character : characters(text)) {
    // Nothing more is typed once the attempt is cancelled.
    const bool cancelled = co_await platform::concurrency::isCancelled();
    if (cancelled) co_return false;
    if (auto stroke = keyCode(character)) {
      if (stroke->shift) postKey(keys::shift, true);
      postKey(stroke->code, true);
      postKey(stroke->code, false);
      if (stroke->shift) postKey(keys::shift, false);
    }
    const bool paused = co_await pauseCompleted(characterPause);
    if (!paused) co_return false;
  }
  co_return true;
}

boost::asio::awaitable<bool> UnlockManager::tryHIDUnlock(std::optional<std::string> username, std::string password,
                                                         bool requiresUserIdentifier) {
  auto self = shared_from_this();
  auto body = [self, username = std::move(username), password = std::move(password),
               requiresUserIdentifier]() mutable -> boost::asio::awaitable<bool> {
    co_return co_await self->typeCredentials(std::move(username), std::move(password), requiresUserIdentifier);
  };
  return platform::concurrency::runOn(strand_, std::move(body));
}

boost::asio::awaitable<bool> UnlockManager::typeCredentials(std::optional<std::string> username,
                                                            std::string password, bool requiresUserIdentifier) {
  const auto site = PLATFORM_CALL_SITE_NAMED("tryHIDUnlock()");
  const bool turn = co_await acquireTyping();
  if (!turn) co_return false;
  struct TypingTurn {
    UnlockManager* manager;
    ~TypingTurn() { manager->releaseTyping(); }
  } typingTurn{this};

  const auto state = co_await sessionMonitor_->detectAndStoreState();
  if (state == quarn::QuarnSessionAvailability::ready) {
    detail::logHost(site, [] { return "Skipping HID unlock because session no longer requires unlock"; });
    co_return false;
  }
  const bool typesUserName = requiresUserIdentifier && username.has_value();
  if (!canType(password) || (typesUserName && !canType(*username))) {
    detail::logHostError(
        site, [] { return "Skipping HID unlock because the credentials hold characters that cannot be typed"; });
    co_return false;
  }
  if (!TavrinLoginSessionState::windowListShowsLoginWindow(*console(), true)) {
    detail::logHostError(site, [] { return "Skipping HID unlock because lock UI is not on screen"; });
    co_return false;
  }

  co_await click();
  if (typesUserName) {
    const bool typedName = co_await typeString(*username);
    postKey(keys::tab, true);
    postKey(keys::tab, false);
    const bool paused = co_await pauseCompleted(tabPause);
    if (!typedName || !paused) co_return false;
  }
  const bool typedPassword = co_await typeString(password);
  if (!typedPassword) {
    // A cut-short password is never submitted.
    detail::logHost(site, [] { return "Credential typing cancelled; not submitting"; });
    co_return false;
  }
  postKey(keys::returnKey, true);
  postKey(keys::returnKey, false);
  co_return true;
}

boost::asio::awaitable<bool> UnlockManager::acquireTyping() {
  if (!typing_) {
    typing_ = true;
    co_return true;
  }
  platform::concurrency::OneShot<void> turn;
  typingWaiters_.push_back(turn);
  std::function<void()> onCancel = [turn] { turn.resumeThrowing(platform::foundation::CancellationError()); };
  try {
    co_await turn.wait(std::move(onCancel));
  } catch (const platform::foundation::CancellationError&) {
    co_return false;
  }
  co_return true;
}

void UnlockManager::releaseTyping() {
  while (!typingWaiters_.empty()) {
    auto next = typingWaiters_.front();
    typingWaiters_.pop_front();
    // A waiter cancelled meanwhile has already been resumed; pass the turn on.
    if (next.resume()) return;
  }
  typing_ = false;
}

}  // namespace tavrin::bootstrap_shared
