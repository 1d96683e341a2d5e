#include "platform/cloudkit/CloudKitError.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace platform::cloudkit {

std::optional<double> UserInfoValue::number() const {
  if (const auto* n = std::get_if<double>(&value_)) return *n;
  return std::nullopt;
}

ErrorRef UserInfoValue::error() const {
  if (const auto* e = std::get_if<ErrorRef>(&value_)) return *e;
  return nullptr;
}

const UserInfoValue::Array* UserInfoValue::array() const {
  if (const auto* a = std::get_if<std::shared_ptr<const Array>>(&value_)) return a->get();
  return nullptr;
}

const UserInfoValue::Dictionary* UserInfoValue::dictionary() const {
  if (const auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&value_)) return d->get();
  return nullptr;
}

ErrorObject::ErrorObject(std::string domain, std::int64_t code, std::string localizedDescription,
                         UserInfoValue::Dictionary userInfo)
    : domain_(std::move(domain)),
      code_(code),
      localizedDescription_(std::move(localizedDescription)),
      userInfo_(std::move(userInfo)) {}

const UserInfoValue* ErrorObject::userInfoValue(std::string_view key) const {
  for (const auto& [k, v] : userInfo_)
    if (k == key) return &v;
  return nullptr;
}

bool ErrorObject::is(CKErrorCode code) const {
  return domain_ == errorDomain && code_ == static_cast<std::int64_t>(code);
}

void ErrorObject::setUserInfoValue(const std::string& key, UserInfoValue value) {
  for (auto& [k, v] : userInfo_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  userInfo_.emplace_back(key, std::move(value));
}

namespace {

void describeValue(std::ostream& out, const UserInfoValue& value, std::set<const ErrorObject*>& seen, int depth);

void describeDictionary(std::ostream& out, const UserInfoValue::Dictionary& dictionary,
                        std::set<const ErrorObject*>& seen, int depth) {
  out << "{";
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    out << (first ? "" : " ") << key << " = ";
    describeValue(out, value, seen, depth + 1);
    out << ";";
    first = false;
  }
  out << "}";
}

void describeError(std::ostream& out, const ErrorObject& error, std::set<const ErrorObject*>& seen, int depth) {
  out << "<Error Domain=" << error.domain() << " Code=" << error.code() << " \"" << error.localizedDescription()
      << "\"";
  // Nested errors are written once each and only so deep: a user info may refer back to its error.
  if (!error.userInfo().empty() && depth < 8 && seen.insert(&error).second) {
    out << " UserInfo=";
    describeDictionary(out, error.userInfo(), seen, depth);
  }
  out << ">";
}

void describeValue(std::ostream& out, const UserInfoValue& value, std::set<const ErrorObject*>& seen, int depth) {
  if (const auto* text = value.text()) {
    out << "\"" << *text << "\"";
  } else if (auto number = value.number()) {
    if (std::isfinite(*number)) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.15g", *number);
      out << buffer;
    } else {
      out << (std::isnan(*number) ? "nan" : (*number > 0 ? "inf" : "-inf"));
    }
  } else if (auto error = value.error()) {
    describeError(out, *error, seen, depth);
  } else if (const auto* array = value.array()) {
    out << "(";
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i) out << ", ";
      describeValue(out, (*array)[i], seen, depth + 1);
    }
    out << ")";
  } else if (const auto* dictionary = value.dictionary()) {
    describeDictionary(out, *dictionary, seen, depth);
  }
}

}  // namespace

std::string ErrorObject::debugDescription() const {
  std::ostringstream out;
  std::set<const ErrorObject*> seen;
  describeError(out, *this, seen, 0);
  return out.str();
}

std::string ErrorObject::userInfoDescription() const {
  std::ostringstream out;
  std::set<const ErrorObject*> seen{this};
  describeDictionary(out, userInfo_, seen, 0);
  return out.str();
}

ErrorRef makeCloudKitError(CKErrorCode code, std::string localizedDescription, UserInfoValue::Dictionary userInfo) {
  return std::make_shared<ErrorObject>(errorDomain, static_cast<std::int64_t>(code), std::move(localizedDescription),
                                       std::move(userInfo));
}

ErrorRef makeError(std::string domain, std::int64_t code, std::string localizedDescription,
                   UserInfoValue::Dictionary userInfo) {
  return std::make_shared<ErrorObject>(std::move(domain), code, std::move(localizedDescription), std::move(userInfo));
}

CloudKitError::CloudKitError(ErrorRef object)
    : Error(object->localizedDescription(), object->domain(), object->code(), "CKError"), object_(std::move(object)) {}

ErrorRef errorObject(const std::exception& error) {
  if (const auto* cloud = dynamic_cast<const CloudKitError*>(&error)) return cloud->object();
  auto identity = platform::foundation::identify(error);
  return makeError(identity.domain, identity.code, identity.description);
}

ErrorRef errorObject(const std::exception_ptr& error) {
  if (!error) return makeError("", 0, "");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorObject(e);
  } catch (...) {
    return makeError("", 0, "unknown error");
  }
}

}  // namespace platform::cloudkit
