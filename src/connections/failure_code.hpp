#pragma once

// A short snake_case code the front end branches on ("auth_failed", "write_mode_not_recognised"):
// the failure of an operation whose outcome is an ordinary answer, not an AppError.

#include <string>

namespace corvella::connections {

struct FailureCode {
  std::string code;

  bool operator==(const FailureCode&) const = default;
};

} // namespace corvella::connections
