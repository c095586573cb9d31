#include "support/heap_policy.h"

#include <malloc.h>

#include <chrono>

#include "support/settled_job.h"

namespace corvinhall {

constexpr std::chrono::milliseconds kSettle{1000};

void give_back_freed_memory() { (void)malloc_trim(0); }

void give_back_freed_memory_soon() {
  // Never destroyed: threads still running at exit may ask.
  static SettledJob& job = *new SettledJob(kSettle, give_back_freed_memory);
  job.request();
}

}  // namespace corvinhall
