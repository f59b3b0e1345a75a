// Heap settings of the program; see heap.hpp.
#include "heap.hpp"

#include <malloc.h>

namespace tabrin::heap {

void keep_freed_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // Far above one full sheet's working set, far below any machine's memory.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
  // The largest value glibc takes: big blocks come from the heap and are reused.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}

}  // namespace tabrin::heap
