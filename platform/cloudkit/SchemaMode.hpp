// How a database treats record types and fields it has not seen: a
// development schema grows with what is saved, a production schema refuses
// it (as a deployed container does).
#pragma once

namespace platform::cloudkit {

enum class SchemaMode { development, production };

}  // namespace platform::cloudkit
