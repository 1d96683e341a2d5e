#include "platform/console/detail/UsKeyboard.hpp"

#include <linux/input-event-codes.h>

#include <array>

namespace platform::console::detail {
namespace {

struct Key {
  std::uint16_t mac;
  char plain;
  char shifted;
  std::uint16_t evdev;
};

constexpr std::array<Key, 51> keys{{
    {0, 'a', 'A', KEY_A},           {1, 's', 'S', KEY_S},          {2, 'd', 'D', KEY_D},
    {3, 'f', 'F', KEY_F},           {4, 'h', 'H', KEY_H},          {5, 'g', 'G', KEY_G},
    {6, 'z', 'Z', KEY_Z},           {7, 'x', 'X', KEY_X},          {8, 'c', 'C', KEY_C},
    {9, 'v', 'V', KEY_V},           {11, 'b', 'B', KEY_B},         {12, 'q', 'Q', KEY_Q},
    {13, 'w', 'W', KEY_W},          {14, 'e', 'E', KEY_E},         {15, 'r', 'R', KEY_R},
    {16, 'y', 'Y', KEY_Y},          {17, 't', 'T', KEY_T},         {18, '1', '!', KEY_1},
    {19, '2', '@', KEY_2},          {20, '3', '#', KEY_3},         {21, '4', '$', KEY_4},
    {22, '6', '^', KEY_6},          {23, '5', '%', KEY_5},         {24, '=', '+', KEY_EQUAL},
    {25, '9', '(', KEY_9},          {26, '7', '&', KEY_7},         {27, '-', '_', KEY_MINUS},
    {28, '8', '*', KEY_8},          {29, '0', ')', KEY_0},         {30, ']', '}', KEY_RIGHTBRACE},
    {31, 'o', 'O', KEY_O},          {32, 'u', 'U', KEY_U},         {33, '[', '{', KEY_LEFTBRACE},
    {34, 'i', 'I', KEY_I},          {35, 'p', 'P', KEY_P},         {37, 'l', 'L', KEY_L},
    {38, 'j', 'J', KEY_J},          {39, '\'', '"', KEY_APOSTROPHE}, {40, 'k', 'K', KEY_K},
    {41, ';', ':', KEY_SEMICOLON},  {42, '\\', '|', KEY_BACKSLASH}, {43, ',', '<', KEY_COMMA},
    {44, '/', '?', KEY_SLASH},      {45, 'n', 'N', KEY_N},         {46, 'm', 'M', KEY_M},
    {47, '.', '>', KEY_DOT},        {49, ' ', ' ', KEY_SPACE},     {50, '`', '~', KEY_GRAVE},
    {36, 0, 0, KEY_ENTER},          {48, 0, 0, KEY_TAB},           {56, 0, 0, KEY_LEFTSHIFT},
}};

const Key* find(std::uint16_t code) {
  for (const auto& key : keys) {
    if (key.mac == code) return &key;
  }
  return nullptr;
}

}  // namespace

std::optional<KeyCharacters> charactersForKeyCode(std::uint16_t code) {
  const Key* key = find(code);
  if (!key || key->plain == 0) return std::nullopt;
  return KeyCharacters{key->plain, key->shifted};
}

std::optional<std::uint16_t> linuxKeyCode(std::uint16_t code) {
  const Key* key = find(code);
  if (!key) return std::nullopt;
  return key->evdev;
}

}  // namespace platform::console::detail
