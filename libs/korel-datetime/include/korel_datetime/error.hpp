// How failures of the date/time functions are written. Every failure is the
// display text of a FormulaError::Value with a message ("#VALUE! " and the
// message), which the engine reads back into that error. The functions' own
// messages begin with the function's name and ": "; errors of the date/time
// layer are passed on in its words, range errors prefixed "out of range: ".
#pragma once

#include <string>

#include "korel_core/error.hpp"

namespace korel_datetime {

namespace civil {
struct Error;
}

namespace error {

/// The one way a date/time layer error becomes a function's error:
/// FormulaError::Value carrying the layer's message, with "out of range: "
/// in front for a range error.
korel_core::FormulaError map_datetime_err(const civil::Error& e);

/// The error text of map_datetime_err: "#VALUE! " and its message.
std::string datetime_err_text(const civil::Error& e);

/// The error text of a function's own message: "#VALUE! " and the message.
std::string value_error_text(std::string message);

}  // namespace error
}  // namespace korel_datetime
