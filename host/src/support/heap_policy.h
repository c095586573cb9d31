#pragma once
// How the host's heap gives memory back to the system.
//
// The C library's own threshold stands: blocks from 128 KiB up start out
// mapped on their own, and once one is freed, blocks up to its size (at most
// 32 MiB) come from the heaps, where the next ones reuse the memory without a
// page fault. A fixed threshold would map and clear every such block afresh.
// Memory freed into the heaps stays with the program, so the end of large
// work (a link closed, a transfer or an import finished, a large body or
// answer freed) asks for it to be given back.

namespace corvinhall {

// Gives every page the heaps hold free back to the system now. Takes each
// heap's lock in turn, for longer with a larger heap: not on the main thread.
void give_back_freed_memory();

// Large work has ended: gives the freed memory back once such ends have
// stopped coming for a second, on a thread of its own, so a run of them makes
// one give-back. Any thread; never waits.
void give_back_freed_memory_soon();

}  // namespace corvinhall
