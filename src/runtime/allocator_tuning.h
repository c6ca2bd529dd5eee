#pragma once

namespace zelk {

// Asks glibc's allocator to keep freed memory for reuse instead of handing it
// back to the system at every release (see allocator_tuning.cpp for why).
// Process-wide: called once at the program's start, before the store opens,
// and by the benchmarks, which measure the program as it runs. Best effort:
// an allocator that refuses keeps its defaults, which only costs speed.
void keep_freed_memory_for_reuse();

}  // namespace zelk
