// A workbook written row by row into a file: one sheet of text cells, each row written as
// it comes (the library's constant-memory mode), so that memory does not grow with the
// rows. Texts are cleaned of what the workbook's XML cannot hold and cut at the cell limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// The longest text a cell holds.
inline constexpr size_t kCellLimit = 32767;

// The text as a cell can hold it: characters XML 1.0 forbids (and invalid UTF-8) dropped,
// and past the limit cut so that the cell ends with "…" at the limit.
std::string CellText(std::string_view text);

class WorkbookWriter {
 public:
  // Creates the workbook at `path` with its one sheet; a failure throws std::runtime_error
  // (the library missing included).
  WorkbookWriter(const std::string& path, const std::string& sheet);
  ~WorkbookWriter();
  WorkbookWriter(const WorkbookWriter&) = delete;
  WorkbookWriter& operator=(const WorkbookWriter&) = delete;

  // Writes the cells of row `row` (0 is the first), from column A on; rows go in order.
  // A cell that cannot be written throws std::runtime_error naming its column.
  void WriteRow(unsigned row, const std::vector<std::string>& cells);
  // Finishes the file; throws when it cannot be written. The destructor closes an
  // unfinished workbook quietly.
  void Close();

 private:
  void* workbook_ = nullptr;
  void* sheet_ = nullptr;
};

}  // namespace xlsx
