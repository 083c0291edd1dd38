// The parts of a workbook read once when it opens: the sheet list from the workbook part
// and its relations, the shared strings and the number formats of the cell styles.
#pragma once

#include <string>
#include <vector>

#include "lib/xlsx/archive.h"
#include "lib/xlsx/number_format.h"
#include "lib/xlsx/reader.h"

namespace xlsx::detail {

struct WorkbookParts {
  std::vector<Sheet> sheets;
  bool date1904 = false;
  std::vector<std::string> shared_strings;
  std::vector<NumberFormat> style_formats;  // by cell style index
  NumberFormat general = NumberFormat::General();

  const NumberFormat& FormatOfStyle(size_t style) const {
    return style < style_formats.size() ? style_formats[style] : general;
  }
};

WorkbookParts ReadWorkbookParts(Archive& archive, const Limits& limits);

}  // namespace xlsx::detail
