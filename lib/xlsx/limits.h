// What one workbook may hold and inflate to: the reader's bounds, a settings block.
#pragma once

#include <cstddef>

namespace xlsx {

struct Limits {
  size_t upload_bytes = 32u << 20;     // the workbook file itself
  size_t inflated_bytes = 256u << 20;  // all parts read from one workbook, inflated
  size_t entries = 10'000;             // members of the archive
  size_t sheets = 1'000;
  size_t rows = 1'048'576;             // rows of one sheet
  size_t cells = 10'000'000;           // cells of one sheet
  size_t shared_strings = 1'000'000;

  template <class V> void Fields(V& v) {
    v("MaxUploadBytes", upload_bytes);
    v("MaxInflatedBytes", inflated_bytes);
    v("MaxEntries", entries);
    v("MaxSheets", sheets);
    v("MaxRows", rows);
    v("MaxCells", cells);
    v("MaxSharedStrings", shared_strings);
  }
};

}  // namespace xlsx
