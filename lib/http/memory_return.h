// Memory of large request bodies and uploads goes back to the system when the request
// ends: freed blocks of that size otherwise stay with the allocator and the process keeps
// the peak of its largest requests for good.
#pragma once

#include <cstddef>
#include <string>

namespace http {

// Freeing a body at least this large trims the allocator's free memory.
inline constexpr size_t kGiveBackSize = size_t{1} << 20;
// Blocks at least this large are mappings of their own, returned to the system when freed.
inline constexpr size_t kOwnMappingSize = size_t{32} << 20;

// Fixes the allocator's mapping bound at kOwnMappingSize. Left to itself the allocator
// raises the bound to the largest block freed so far, so where the bound stands would
// depend on the requests served. Blocks below it come from the heaps and are used again
// without faulting their pages in anew (a fresh mapping of 2 MB costs about 4 ms of page
// faults); the bodies that reach the heaps are trimmed away when they end (GiveBack).
// Once per process; later calls do nothing.
void ReturnLargeBlocks();
// Frees the text's memory; a large block also trims the allocator's free memory.
void GiveBack(std::string& text);
// Trims the allocator's free memory when `released` bytes were just freed.
void GaveBack(size_t released);

}  // namespace http
