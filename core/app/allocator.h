// How much freed memory the process's allocator keeps for the next allocations.
#pragma once

#include <cstddef>

namespace app {

// Freed memory up to this size stays at the top of each allocator heap.
inline constexpr size_t kKeptFreeMemory = size_t{32} << 20;
// The allocator's heaps at most, threads sharing them.
inline constexpr size_t kHeaps = 8;

// Keeps up to kKeptFreeMemory of freed memory in each heap instead of handing it back to
// the system. The HTTP server fixes the allocator's mapping bound for large bodies, which
// also stops the allocator from raising its trim bound on its own; left at its 128 KiB
// default, every statement that builds and frees a few hundred KiB (a page read with a
// long IN list of creators or ids) gives the memory back and faults it in again, about a
// third of such a read's CPU. The bound is that high because a request handling a page
// text of megabytes (a dashboard's copy) frees over 8 MiB at once, and below the bound the
// next such request reuses the memory instead of faulting it in again. Blocks of the
// server's own-mapping bound and more still go back when freed, and the server trims
// after each large body.
// And at most kHeaps heaps (unless MALLOC_ARENA_MAX says otherwise): every heap but the
// first keeps its freed top up to that bound whatever a trim asks (only the first heap's
// top is trimmed), so with a heap per busy thread (the allocator's own bound is eight per
// core) a busy spell of a hundred threads left some 300 MB freed yet resident for good;
// with eight the resident set comes back to within some 40 MB of idle a minute after (four
// keep less, and cost a hundred threads more of their throughput in lock waits).
// Called once where the process starts.
void TuneAllocator();

}  // namespace app
