// IoError: the one failure of the terminal layer. Every terminal operation
// (switching modes, reading input, writing a frame, asking the size) fails
// only through the operating system, so the error is the call that failed
// and its errno, shown as "write: Broken pipe".
#pragma once

#include <string>
#include <system_error>

namespace term {

struct IoError {
  std::string op;  ///< the failing call or step, such as "write" or "tcsetattr"
  std::error_code code;

  /// "{op}: {system message}".
  std::string message() const;
  /// The error of a failed system call, from the current errno.
  static IoError from_errno(std::string op);
};

}  // namespace term
