// IoError: the one failure of the terminal layer. Every terminal operation
// (switching modes, reading input, writing a frame, asking the size) fails
// only through the operating system, so the error is the call that failed
// and its errno, shown as "write: Broken pipe"; a termination signal that
// ends a wait is the one failure that names its signal as well.
#pragma once

#include <string>
#include <system_error>

namespace term {

struct IoError {
  std::string op;  ///< the failing call or step, such as "write" or "tcsetattr"
  std::error_code code;
  int signal = 0;  ///< the termination signal that ended a wait, else 0

  /// "{op}: {system message}".
  std::string message() const;
  /// The error of a failed system call, from the current errno.
  static IoError from_errno(std::string op);
  /// A wait ended by the termination signal `sig` ("signal TERM", EINTR).
  static IoError from_signal(int sig);
};

}  // namespace term
