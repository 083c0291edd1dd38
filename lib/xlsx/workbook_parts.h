// The parts of a workbook read once when it opens: the sheet list from the workbook part
// and its relations, the shared strings and the number formats of the cell styles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/xlsx/archive.h"
#include "lib/xlsx/number_format.h"
#include "lib/xlsx/reader.h"

namespace xlsx::detail {

// The shared strings in one text, each item by where it ends.
class SharedStrings {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  void Append(std::string_view piece) { text_.append(piece); }
  void EndItem() { ends_.push_back(text_.size()); }

 private:
  std::string text_;
  std::vector<size_t> ends_;
};

struct WorkbookParts {
  std::vector<Sheet> sheets;
  bool date1904 = false;
  SharedStrings shared_strings;
  std::vector<NumberFormat> style_formats;  // by cell style index
  NumberFormat general = NumberFormat::General();

  const NumberFormat& FormatOfStyle(size_t style) const {
    return style < style_formats.size() ? style_formats[style] : general;
  }
};

WorkbookParts ReadWorkbookParts(Archive& archive, const Limits& limits);

}  // namespace xlsx::detail
