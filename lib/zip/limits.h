// What an imported package may hold; checked before anything of it is written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipio {

struct Limits {
  uint64_t package_bytes = uint64_t{256} << 20;  // the package as uploaded or fetched
  uint64_t entries = 10000;
  uint64_t unpacked_bytes = uint64_t{1} << 30;   // counted while inflating
  size_t name_bytes = 1024;

  template <class V> void Fields(V& v) {
    v("MaxBytes", package_bytes);
    v("MaxEntries", entries);
    v("MaxUnpackedBytes", unpacked_bytes);
    v("MaxNameBytes", name_bytes);
  }
};

}  // namespace zipio
