// A test's own TZ: sets (or unsets) the variable for the guard's lifetime and
// restores what was there before, so tests of the current zone do not leak
// into each other.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TzGuard {
 public:
  /// nullopt unsets TZ.
  explicit TzGuard(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    apply(value);
  }
  ~TzGuard() { apply(saved_); }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  static void apply(const std::optional<std::string>& value) {
    if (value) {
      setenv("TZ", value->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved_;
};
