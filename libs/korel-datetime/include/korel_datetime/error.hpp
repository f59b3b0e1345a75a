// How failures of the date/time functions are made. Every failure is a
// FormulaError::Value with a message, shown as "#VALUE! " and the message.
// The functions' own messages begin with the function's name and ": "; errors
// of the date/time layer are passed on in its words, range errors prefixed
// "out of range: ". Operators on the values answer with the same kind of
// error for their own messages, and pass payload and arithmetic failures on
// as they are worded.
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

/// A function's own message as its error: FormulaError::Value carrying it.
korel_core::FormulaError value_error(std::string message);

/// An operator's failure worded by the date/time layer (an unreadable payload,
/// arithmetic out of range): FormulaError::Message, shown unchanged.
korel_core::FormulaError operand_error(std::string message);

}  // namespace error
}  // namespace korel_datetime
