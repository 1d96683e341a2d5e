// The project's JSON value type, declared without the JSON library's full
// header, for headers that only name `Json` in declarations. Sources that
// build or read values include platform/foundation/Json.hpp.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace platform::foundation {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap;

/// A JSON value whose objects keep their keys in insertion order (so that
/// records are written in field order) and find a key in constant time (so
/// that parsing a peer's object is linear in its size).
using Json = nlohmann::basic_json<JsonObjectMap>;

class JsonDecodingError;
class JsonEncodingError;

}  // namespace platform::foundation
