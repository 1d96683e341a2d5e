// Signposts: marks on a time line that performance tools show, either single
// events or intervals whose begin and end share an identifier. A mark belongs
// to a signpost log (a subsystem and a category) and carries a name fixed at
// build time, an identifier and a text.
//
// The marks are USDT probes (provider "signpost", probes "event",
// "interval_begin" and "interval_end"; arguments: subsystem, category, name,
// identifier, text, all texts NUL-terminated), which bpftrace, perf or
// SystemTap attach to. A probe's semaphore is its "enabled" test: while no
// tracer is attached, signpostsEnabled() is false and nothing is built.
// Tests install a recording backend in place of the probes.
//
//   platform::log::SignpostLog log("com.tavrin", "timing");
//   auto id = log.makeSignpostID();
//   log.emit(SignpostType::intervalBegin, "Decode", id, "[TavrinKit/Decoder:12 decode()]");
//   ...
//   auto recording = std::make_shared<RecordingSignpostBackend>();
//   auto previous = setSignpostBackend(recording);     // in a test
//
// Everything here is thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

/// A signpost name: a string literal, so that it lives for the whole process.
class SignpostName {
 public:
  template <std::size_t N>
  consteval SignpostName(const char (&literal)[N]) noexcept : text_(literal), size_(N - 1) {}  // NOLINT: implicit

  [[nodiscard]] constexpr const char* c_str() const noexcept { return text_; }
  [[nodiscard]] constexpr std::string_view view() const noexcept { return {text_, size_}; }
  friend constexpr bool operator==(SignpostName a, SignpostName b) noexcept { return a.view() == b.view(); }

 private:
  const char* text_;
  std::size_t size_;
};

enum class SignpostType { event, intervalBegin, intervalEnd };

[[nodiscard]] const char* signpostTypeName(SignpostType type);

struct SignpostID {
  std::uint64_t rawValue = 0;
  /// The identifier of marks that pair with no other mark.
  static constexpr std::uint64_t exclusiveRawValue = 0xEEEEB0B5B2B2EEEEull;
  [[nodiscard]] static constexpr SignpostID exclusive() noexcept { return SignpostID{exclusiveRawValue}; }
  friend constexpr bool operator==(SignpostID, SignpostID) = default;
};

class SignpostLog;

/// Where marks go.
class SignpostBackend {
 public:
  virtual ~SignpostBackend() = default;
  /// Whether marks of this log are wanted now; false means emit() need not be called.
  [[nodiscard]] virtual bool isEnabled(const SignpostLog& log, SignpostType type) const = 0;
  virtual void emit(const SignpostLog& log, SignpostType type, SignpostName name, SignpostID id,
                    std::string_view text) = 0;
};

/// One signpost log handle: a subsystem and a category.
class SignpostLog {
 public:
  SignpostLog(std::string subsystem, std::string category);

  [[nodiscard]] const std::string& subsystem() const noexcept { return subsystem_; }
  [[nodiscard]] const std::string& category() const noexcept { return category_; }

  /// Whether anyone takes marks of this type now (a tracer on the probe, or the installed backend).
  [[nodiscard]] bool signpostsEnabled(SignpostType type = SignpostType::event) const;
  /// A fresh identifier, unique in the process, never 0 and never the exclusive one.
  [[nodiscard]] SignpostID makeSignpostID() const noexcept;
  /// Writes one mark when signpostsEnabled(type); the text is stored unredacted.
  void emit(SignpostType type, SignpostName name, SignpostID id, std::string_view text) const;

 private:
  std::string subsystem_;
  std::string category_;
};

/// Replaces the process's backend (none restores the USDT probes) and returns the previous one (none for the probes).
std::shared_ptr<SignpostBackend> setSignpostBackend(std::shared_ptr<SignpostBackend> backend);

/// A backend that keeps every mark, for tests.
class RecordingSignpostBackend final : public SignpostBackend {
 public:
  struct Mark {
    std::string subsystem;
    std::string category;
    SignpostType type = SignpostType::event;
    std::string name;
    SignpostID id;
    std::string text;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  [[nodiscard]] bool isEnabled(const SignpostLog& log, SignpostType type) const override;
  void emit(const SignpostLog& log, SignpostType type, SignpostName name, SignpostID id,
            std::string_view text) override;

  /// Whether isEnabled() answers true (it does at first).
  void setEnabled(bool enabled) noexcept { enabled_.store(enabled); }
  [[nodiscard]] std::vector<Mark> marks() const;
  void clear();

 private:
  std::atomic<bool> enabled_{true};
  mutable std::mutex mutex_;
  std::vector<Mark> marks_;
};

}  // namespace platform::log
