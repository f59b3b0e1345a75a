// Heap settings of the program. Every edit builds a fresh engine sheet and
// frees it again; by default glibc hands the freed memory straight back to
// the kernel and the next recalculation pays page faults for all of it, which
// costs more than the recalculation itself. Keeping about one
// recalculation's worth is the better trade for a long-running editor; what a
// rare larger operation frees past that goes back, so resident memory
// follows the live heap.
#pragma once

namespace tabrin::store::heap {
/// Keeps freed memory, up to about one recalculation of a full sheet, for
/// reuse instead of trimming it at once or using fresh mappings for large
/// blocks. Safe to call more than once.
void keep_freed_memory();
}  // namespace tabrin::store::heap
