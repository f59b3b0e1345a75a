// Heap settings of the program. Every edit builds a fresh engine sheet and
// frees it again; by default glibc hands the freed memory straight back to
// the kernel and the next recalculation pays page faults for all of it, which
// costs more than the recalculation itself. Keeping about one
// recalculation's worth is the better trade for a long-running editor; what a
// rare larger operation frees past that goes back, so resident memory
// follows the live heap. Fresh heap pages come as huge pages where the
// kernel grants them on request, so touching them costs far fewer faults; a
// one-shot run that knows how far its heap will grow keeps them to that span.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tabrin::store::heap {
/// Keeps freed memory, up to about one recalculation of a full sheet, for
/// reuse instead of trimming it at once or using fresh mappings for large
/// blocks, and asks for huge pages under the heap's next allocations. Safe
/// to call more than once.
void keep_freed_memory();

/// Where the heap's fresh memory begins now: a mark for expect_growth.
std::uintptr_t fresh_start();

/// The heap is about to reach about `bytes` past `mark` and stop there: huge
/// pages are asked for up to the last whole one before that end and for none
/// after it, so the last one touched is never left mostly empty. Growing
/// further costs only page faults; growing less leaves at most the estimate's
/// excess unused in the last huge page.
void expect_growth(std::uintptr_t mark, std::size_t bytes);
}  // namespace tabrin::store::heap
