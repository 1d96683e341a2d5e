// The platform's sentence for an error value that has no description of its
// own: "The operation couldn’t be completed. (Type error N.)".
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::diagnostics::detail {

[[nodiscard]] inline std::string genericErrorDescription(const char* typeName, std::int64_t code) {
  return "The operation couldn\xE2\x80\x99t be completed. (" + std::string(typeName) + " error " +
         std::to_string(code) + ".)";
}

}  // namespace tavrin::diagnostics::detail
