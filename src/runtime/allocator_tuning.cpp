#include "runtime/allocator_tuning.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace zelk {

namespace {

// Every operation inside one of the store's batches runs in a savepoint whose
// journal SQLite keeps in memory (temp_store=MEMORY), in chunks of about a
// kilobyte: a bet that touches a player's rows in many rooms journals
// hundreds of kilobytes and frees them all at its release. glibc gives the
// top of a thread's heap back to the system whenever more than 128 KiB of it
// is free, so each bet faulted its journal in again, and each give-back costs
// every core the process runs on a TLB flush: more than a tenth of the
// intake's time, and its slowest answers. The allocator is asked to keep that
// much free memory for the next one, and to serve blocks up to the size
// glibc's own adaptive rule would reach from its heaps.
constexpr int kMmapThresholdBytes = 4 * 1024 * 1024;
constexpr int kTrimThresholdBytes = 2 * kMmapThresholdBytes;

}  // namespace

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

}  // namespace zelk
