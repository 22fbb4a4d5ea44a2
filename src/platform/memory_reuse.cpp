#include "platform/memory_reuse.h"

#include <malloc.h>

#include <cstddef>

namespace zav::platform {

// Under AddressSanitizer the sanitizer's allocator serves malloc: glibc's heap
// holds nothing, its tuning and trimming mean nothing, and its first
// mallinfo2 or malloc_trim sets it up unguarded, which crashes a second
// thread arriving at that moment.
#ifdef __SANITIZE_ADDRESS__

void keep_freed_large_blocks() {}
void give_back_freed_memory() {}
void give_back_much_freed_memory() {}

#else

namespace {

// Above every buffer a request within the body limit needs (the body, the
// parser's token buffers and the values), and glibc's largest allowed value.
constexpr int kMapThreshold = 32 * 1024 * 1024;
// Freed memory at a heap's top beyond this goes back to the system. Well
// below the 64 MiB heap of a thread's arena: at or past that size the heaps
// of the tool threads would never shrink, and keep every large call's peak.
constexpr int kTrimThreshold = 16 * 1024 * 1024;

}  // namespace

void keep_freed_large_blocks() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // One heap for every thread: the freed top of a thread's own heap goes
  // back to the system only when a large block is freed right at it, and
  // malloc_trim leaves it be, so each tool thread kept up to the threshold
  // for good. The one heap gives back all it can at every trim.
  mallopt(M_ARENA_MAX, 1);
}

void give_back_freed_memory() { malloc_trim(0); }

void give_back_much_freed_memory() {
  constexpr size_t kMuchFreed = 32 * 1024 * 1024;
  if (mallinfo2().fordblks > kMuchFreed) malloc_trim(0);
}

#endif

}  // namespace zav::platform
