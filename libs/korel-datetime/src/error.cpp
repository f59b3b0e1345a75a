// Date/time error conventions.
#include "korel_datetime/error.hpp"

#include "civil/error.hpp"

namespace korel_datetime::error {

// Builds formula errors of two kinds, value errors and plain messages; map_datetime_err makes the
// first kind and puts "out of range: " before the text only for a range error.
korel_core::FormulaError map_datetime_err(const civil::Error& e) {
  if (e.is_range()) return korel_core::FormulaError::value("out of range: " + e.message);
  return korel_core::FormulaError::value(e.message);
}

korel_core::FormulaError value_error(std::string message) {
  return korel_core::FormulaError::value(std::move(message));
}

korel_core::FormulaError operand_error(std::string message) {
  return korel_core::FormulaError::message(std::move(message));
}

}  // namespace korel_datetime::error
