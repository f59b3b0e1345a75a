// Heap settings of the program; see heap.hpp.
#include "store/heap.hpp"

#include <malloc.h>

#include <cstddef>

namespace tabrin::store::heap {

void keep_freed_memory() {
  // Under ASan the sanitizer owns the heap, and glibc's knobs mean nothing elsewhere.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // Room for a recalculation of a full sheet to grow into at once, and what
  // trimming keeps of freed memory at the top of the heap: enough for the
  // next recalculation, so an edit after an edit touches no fresh page.
  constexpr std::size_t kTopPad = 16 * 1024 * 1024;
  // Freed memory at the top past this goes back to the kernel, down to
  // kTopPad: well above what a recalculation frees, so editing never trims,
  // while a rare larger operation (a paste of many sheets' worth) does not
  // keep its peak resident for the rest of the session.
  constexpr std::size_t kTrimThreshold = 2 * kTopPad;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
  // The largest value glibc takes: big blocks come from the heap and are reused.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}

}  // namespace tabrin::store::heap
