// Heap settings of the program; see heap.hpp.
#include "store/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tabrin::store::heap {
// Under ASan the sanitizer owns the heap, and glibc's knobs mean nothing elsewhere.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
namespace {

// Room for a recalculation of a full sheet to grow into at once, and what
// trimming keeps of freed memory at the top of the heap: enough for the next
// recalculation, so an edit after an edit touches no fresh page.
constexpr std::size_t kTopPad = 16 * 1024 * 1024;
// Freed memory at the top past this goes back to the kernel, down to
// kTopPad: well above what a recalculation frees, so editing never trims,
// while a rare larger operation (a paste of many sheets' worth) does not
// keep its peak resident for the rest of the session.
constexpr std::size_t kTrimThreshold = 2 * kTopPad;
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
// Fewer bytes than this below the first huge page are not worth a block.
constexpr std::uintptr_t kLeastSkipped = 64 * 1024;

constexpr std::uintptr_t round_down(std::uintptr_t at) {
  return at & ~(kHugePage - 1);
}

constexpr std::uintptr_t round_up(std::uintptr_t at) {
  return round_down(at + kHugePage - 1);
}

void advise(std::uintptr_t from, std::uintptr_t to, int advice) {
  if (from < to) (void)madvise(reinterpret_cast<void*>(from), to - from, advice);
}

/// Asks for transparent huge pages under the next `kTopPad` bytes the heap
/// hands out. A run that touches its fresh heap once, as `tabrin eval` does,
/// then takes a page fault per 2 MB instead of per 4 KB, most of its time in
/// the kernel; the editor, which walks the whole sheet's cells on every
/// recalculation, misses the TLB less. The price is up to one huge page more
/// resident memory, the unused end of the last one, unless expect_growth
/// narrows the advice (bench/README.md has the figures of the trade). Where
/// the kernel declines (THP off, or only for the whole system) the advice is
/// ignored and nothing else changes.
void advise_huge_pages() {
  // The block is carved from the heap's top and given back to it, so the
  // range it covered is mapped and is where the next allocations come from.
  void* volatile block = std::malloc(kTopPad);
  if (block == nullptr) return;
  std::free(block);
  const std::uintptr_t start = fresh_start();
  const std::uintptr_t first = round_up(start);
  advise(first, round_down(start + kTopPad), MADV_HUGEPAGE);
  // Below the first huge page the heap comes in small pages, a fault each:
  // a block reaching up to it is taken and never freed, so what comes next
  // starts on huge pages. Only the block's first page is ever touched.
  if (first - start >= kLeastSkipped) {
    void* volatile skipped = std::malloc(first - start - sizeof(std::size_t));
    (void)skipped;
  }
}

}  // namespace
#endif

void keep_freed_memory() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
  // The largest value glibc takes: big blocks come from the heap and are reused.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  advise_huge_pages();
#endif
}

std::uintptr_t fresh_start() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // The top chunk, the part of the heap never handed out yet, ends at the break.
  return reinterpret_cast<std::uintptr_t>(sbrk(0)) - mallinfo2().keepcost;
#else
  return 0;
#endif
}

void expect_growth(std::uintptr_t mark, std::size_t bytes) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  if (mark == 0) return;
  // A page already touched keeps its size; from the next whole huge page on,
  // the span up to the huge page the growth ends in is advised, and that
  // page and everything after it up to the break come in small pages.
  const std::uintptr_t end = round_down(mark + bytes);
  const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t from = round_up(fresh_start());
  advise(from, std::min(end, brk), MADV_HUGEPAGE);
  advise(std::max(from, end), brk, MADV_NOHUGEPAGE);
#else
  (void)mark;
  (void)bytes;
#endif
}

}  // namespace tabrin::store::heap
