// IoError's message and construction from errno.
#include "term/io_error.hpp"

#include <string.h>

#include <cerrno>
#include <utility>

namespace term {

// Pairs an operation's name with an error code, from errno or fixed to interrupted for signals,
// and joins both as text.
std::string IoError::message() const {
  return op + ": " + code.message();
}

IoError IoError::from_errno(std::string op) {
  return IoError{std::move(op), std::error_code(errno, std::generic_category())};
}

IoError IoError::from_signal(int sig) {
  // Null for an unknown signal, whose number is then printed.
  const char* name = sigabbrev_np(sig);
  return IoError{std::string("signal ") + (name ? name : std::to_string(sig)),
                 std::make_error_code(std::errc::interrupted), sig};
}

}  // namespace term
