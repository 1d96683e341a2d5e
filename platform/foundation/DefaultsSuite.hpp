// Defaults suites: small key-value stores shared between processes (the
// daemon and the host application share one suite). Each suite is one JSON
// file; every read sees the file as it is now, and every write replaces the
// whole file atomically under an advisory lock, so concurrent writers never
// lose each other's keys.
//
// Where suites live: the directory setRootDirectory() set, else the
// environment variable TAVRIN_DEFAULTS_DIRECTORY, else
// $XDG_DATA_HOME/tavrin/defaults (~/.local/share/tavrin/defaults), and
// /var/lib/tavrin/defaults for root. The standard suite is "standard.json"
// in that directory, a named suite "suites/<name>.json". Files are 0600 in
// 0700 directories: suites hold secrets (the control secret).
//
// Values are typed: text, data, Boolean, integer, real number, or a general
// JSON value (arrays, objects). A reader for one type gives no value for a
// key that holds another type.
//
//   auto suite = DefaultsSuite::named("group.example.app");    // no value for a bad name
//   suite->setString("deviceID", id.uuidString());
//   auto id = suite->string("deviceID");
//   suite->modify([](DefaultsSuite::Values& v) {                 // read-modify-write, locked
//     if (!v.string("k")) v.set("k", std::string("first"));
//   });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

namespace platform::foundation {

/// One stored value. Json holds structured values (arrays and objects).
using DefaultsValue = std::variant<std::string, Bytes, bool, std::int64_t, double, Json>;

/// A suite name that is not allowed: it would leave the root directory.
class DefaultsSuiteError : public Error {
 public:
  explicit DefaultsSuiteError(std::string description);
};

class DefaultsSuite {
 public:
  static constexpr const char* rootEnvironmentVariable = "TAVRIN_DEFAULTS_DIRECTORY";
  /// The largest suite file that is read; a larger one reads as empty.
  static constexpr std::size_t maximumFileSize = 16u << 20;

  /// The values of a suite at one moment, as modify() hands them out.
  class Values {
   public:
    [[nodiscard]] std::optional<DefaultsValue> object(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    [[nodiscard]] std::optional<Bytes> data(std::string_view key) const;
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const;
    /// An integer or a real number, as a double.
    [[nodiscard]] std::optional<double> number(std::string_view key) const;
    [[nodiscard]] std::optional<Json> json(std::string_view key) const;
    /// The key's value read as a switch (coercedBoolean); false when absent.
    [[nodiscard]] bool boolValue(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] bool contains(std::string_view key) const;

    void set(std::string_view key, DefaultsValue value);
    void remove(std::string_view key);

   private:
    friend class DefaultsSuite;
    Json raw_ = Json::object();
    bool changed_ = false;
  };

  /// A stored value read as a switch, the one rule for every caller: a
  /// Boolean as it is; a number true when it is not zero; a text true when
  /// its first character that is not white space is Y, y, T, t or a digit 1
  /// to 9; data and structured values false.
  [[nodiscard]] static bool coercedBoolean(const DefaultsValue& value);

  /// The standard suite of the process.
  [[nodiscard]] static DefaultsSuite standard();
  /// A named suite; throws DefaultsSuiteError for a name that is empty, ".", "..",
  /// holds "/" or a NUL, begins with ".", or is longer than 200 bytes.
  [[nodiscard]] static DefaultsSuite named(std::string_view name);
  /// The same, with no value where named() would throw.
  [[nodiscard]] static std::optional<DefaultsSuite> openNamed(std::string_view name);

  /// Sets (or, with no value, clears) the process-wide root directory.
  static void setRootDirectory(std::optional<std::filesystem::path> root);
  [[nodiscard]] static std::filesystem::path rootDirectory();

  /// No value for the standard suite.
  [[nodiscard]] const std::optional<std::string>& name() const { return name_; }
  [[nodiscard]] bool isStandard() const { return !name_; }
  [[nodiscard]] const std::filesystem::path& filePath() const { return path_; }

  // Reads: the file as it is now. A missing or damaged file reads as empty; one that
  // exists but cannot be read throws PosixError.
  [[nodiscard]] Values values() const;
  [[nodiscard]] std::optional<DefaultsValue> object(std::string_view key) const { return values().object(key); }
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const { return values().string(key); }
  [[nodiscard]] std::optional<Bytes> data(std::string_view key) const { return values().data(key); }
  [[nodiscard]] std::optional<bool> boolean(std::string_view key) const { return values().boolean(key); }
  [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const { return values().integer(key); }
  [[nodiscard]] std::optional<double> number(std::string_view key) const { return values().number(key); }
  [[nodiscard]] std::optional<Json> json(std::string_view key) const { return values().json(key); }
  [[nodiscard]] bool boolValue(std::string_view key) const { return values().boolValue(key); }

  // Writes: each one a locked read-modify-write; throws PosixError when the file cannot be written.
  void set(std::string_view key, DefaultsValue value);
  void setString(std::string_view key, std::string value) { set(key, std::move(value)); }
  void setData(std::string_view key, Bytes value) { set(key, std::move(value)); }
  void setBool(std::string_view key, bool value) { set(key, value); }
  void setInteger(std::string_view key, std::int64_t value) { set(key, value); }
  void setNumber(std::string_view key, double value) { set(key, value); }
  void setJson(std::string_view key, Json value) { set(key, std::move(value)); }
  void remove(std::string_view key);

  /// Runs `body` on the current values under the suite's lock (held across processes)
  /// and writes them back when it changed any. A damaged file is kept beside the suite
  /// as "<file>.damaged" before it is replaced. Throws PosixError; `body`'s exceptions pass.
  void modify(const std::function<void(Values&)>& body);

  friend bool operator==(const DefaultsSuite& a, const DefaultsSuite& b) { return a.path_ == b.path_; }

 private:
  DefaultsSuite(std::optional<std::string> name, std::filesystem::path path);
  std::optional<std::string> name_;
  std::filesystem::path path_;
};

}  // namespace platform::foundation
