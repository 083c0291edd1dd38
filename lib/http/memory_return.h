// Memory of large request bodies and uploads goes back to the system when the request
// ends: freed blocks of that size otherwise stay with the allocator and the process keeps
// the peak of its largest requests for good.
#pragma once

#include <cstddef>
#include <string>

namespace http {

// Blocks at least this large are handed back to the system once freed.
inline constexpr size_t kGiveBackSize = size_t{1} << 20;

// Makes every block of kGiveBackSize or more a mapping of its own, returned to the system
// when freed. The allocator otherwise raises that bound to the largest block freed so far
// (up to 32 MiB), and the blocks of the next large bodies stay in its heaps. Once per
// process; later calls do nothing.
void ReturnLargeBlocks();
// Frees the text's memory; a large block also trims the allocator's free memory.
void GiveBack(std::string& text);
// Trims the allocator's free memory when `released` bytes were just freed.
void GaveBack(size_t released);

}  // namespace http
