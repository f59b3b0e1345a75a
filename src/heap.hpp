// Heap settings of the program. Every edit builds a fresh engine sheet and
// frees it again; by default glibc hands the freed memory straight back to
// the kernel and the next recalculation pays page faults for all of it, which
// costs more than the recalculation itself. Keeping it is the better trade
// for a long-running editor. Fresh heap pages come as huge pages where the
// kernel grants them on request, so touching them costs far fewer faults.
#pragma once

namespace tabrin::heap {
/// Keeps freed memory for reuse instead of trimming it or using fresh
/// mappings for large blocks, and asks for huge pages under the heap's
/// next allocations. Safe to call more than once.
void keep_freed_memory();
}  // namespace tabrin::heap
