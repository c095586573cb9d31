#include "support/heap_policy.h"

#include <malloc.h>

namespace corvinhall {

constexpr int kMappedFrom = 256 * 1024;

void return_large_blocks_when_freed() {
  // A fixed threshold also ends the raising; a failure leaves the default, which is only costlier.
  (void)mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

}  // namespace corvinhall
