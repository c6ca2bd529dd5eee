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
//
// Setting the threshold ends that adaptive rule, so it is set at the rule's
// own ceiling on 64-bit glibc (32 MiB). Below it, every larger block the
// program makes and frees again and again would be mapped afresh and faulted
// in page by page each time: a round bill's canvas (4.7 MB at 40 rows), a
// settlement's bets and details text (several MB at 10,000 bets). At 4 MiB
// that made the round bill image twice as slow, and a settlement of 10,000
// bets a third.
//
// The trim threshold is what each thread's heap keeps free at its top. A
// thread heap is at most 64 MiB, so at the rule's twice-the-threshold (64
// MiB) no heap but the main one ever gave anything back, and malloc_trim
// does not touch their tops either: every runtime and pool thread kept the
// most it ever held. After a settlement whose five rooms sent round bills of
// several 4 MB images (each also base64-encoded and in its request), that
// was 250 MB resident for good. 8 MiB keeps a journal, a canvas of a common
// bill and a settlement's texts for the next one, and hands back what a
// burst of images left.
constexpr int kMmapThresholdBytes = 32 * 1024 * 1024;
constexpr int kTrimThresholdBytes = 8 * 1024 * 1024;

}  // namespace

void keep_freed_memory_for_reuse() {
#ifdef __GLIBC__
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
#endif
}

}  // namespace zelk
