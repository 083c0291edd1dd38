// What an imported package may hold; checked before anything of it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace zipio {

struct Limits {
  Limits() = default;
  Limits(uint64_t package, uint64_t entry_count, uint64_t unpacked, size_t name, std::string repeated_name = {})
      : package_bytes(package),
        entries(entry_count),
        unpacked_bytes(unpacked),
        name_bytes(name),
        repeatable(std::move(repeated_name)) {}

  uint64_t package_bytes = uint64_t{256} << 20;  // the package as uploaded or fetched
  uint64_t entries = 10000;
  uint64_t unpacked_bytes = uint64_t{1} << 30;   // counted while inflating
  size_t name_bytes = 1024;
  // One top-level file name that may come twice (a record the writer repeats); the later
  // entry stands. Empty: no name may.
  std::string repeatable;

  template <class V> void Fields(V& v) {
    v("MaxBytes", package_bytes);
    v("MaxEntries", entries);
    v("MaxUnpackedBytes", unpacked_bytes);
    v("MaxNameBytes", name_bytes);
  }
};

}  // namespace zipio
