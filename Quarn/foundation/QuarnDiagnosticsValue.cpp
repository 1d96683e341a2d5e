#include "Quarn/foundation/QuarnDiagnosticsValue.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

platform::foundation::Json QuarnDiagnosticsValue::foundationValue() const {
  using platform::foundation::Json;
  struct Visitor {
    Json operator()(const std::string& s) const { return s; }
    Json operator()(bool b) const { return b; }
    Json operator()(std::int64_t i) const { return i; }
    Json operator()(double d) const { return d; }
    Json operator()(const Array& a) const {
      Json out = Json::array();
      for (const auto& v : a) out.push_back(v.foundationValue());
      return out;
    }
    Json operator()(const Dictionary& d) const {
      Json out = Json::object();
      for (const auto& [k, v] : d) out[k] = v.foundationValue();
      return out;
    }
    Json operator()(const Null&) const { return nullptr; }
  };
  return std::visit(Visitor{}, storage_);
}

}  // namespace quarn
