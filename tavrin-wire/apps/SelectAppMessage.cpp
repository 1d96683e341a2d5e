#include "tavrin-wire/apps/SelectAppMessage.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::wire {

SelectAppMessage::SelectAppMessage(Arguments arguments) {
#define TAKE_arg(name) name = std::move(arguments.name);
#define TAKE_atLeastOne(name) name = std::max<std::int64_t>(1, arguments.name);
#define TAKE_set(name)
#define TAKE(kind, name, Type, missing, takes) TAKE_##takes(name)
  TAVRIN_WIRE_SELECT_APP_FIELDS(TAKE)
#undef TAKE
#undef TAKE_set
#undef TAKE_atLeastOne
#undef TAKE_arg
}

TAVRIN_WIRE_DEFINE_TABLE_CODING(SelectAppMessage, TAVRIN_WIRE_SELECT_APP_FIELDS)

}  // namespace tavrin::wire
