// IoError's message and construction from errno.
#include "tui/io_error.hpp"

#include <cerrno>
#include <utility>

namespace term {

std::string IoError::message() const {
  return op + ": " + code.message();
}

IoError IoError::from_errno(std::string op) {
  return IoError{std::move(op), std::error_code(errno, std::generic_category())};
}

}  // namespace term
