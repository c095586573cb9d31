#pragma once
// How the host's heap gives memory back to the system.

namespace corvinhall {

// From now on every block of 256 KiB or more (a database answer, a request body) is mapped on its own and
// goes back to the system when freed. By default the C library raises that size each time such a block is
// freed, and the next ones then come from heaps that keep the memory after they are freed.
void return_large_blocks_when_freed();

}  // namespace corvinhall
