// What the status line says of a failed store operation. Most failures say
// their message; a cycle's message lists every cell it leaves without a
// value and would be cut before it names one, so the line names the cells
// on the cycle first and counts those that only read them, from the error's
// own lists of cells.
#pragma once

#include <string>

#include "store/errors.hpp"
#include "store/write_error.hpp"

namespace tabrin::app {

/// A cycle's cells for the status line ("Cycle: A1, B1 (and 4 cells that
/// depend on them)"), in sheet order, as many as fit after "Error: " at 80
/// columns; the message of any other failure.
std::string failure_text(const store::StoreError& error);
/// The same for a write that failed; one that undo cannot take back says
/// its whole message.
std::string failure_text(const store::WriteError& error);

}  // namespace tabrin::app
