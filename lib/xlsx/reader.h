// A streaming reader of spreadsheet workbooks (the zip of XML parts of the xlsx format).
//
// It opens the workbook part with its relations (sheets in order, names, hidden state, the
// 1904 date system), the shared strings and the styles, and reads each worksheet as a
// stream of rows: every cell with its stored value and its displayed text (the value as
// its number format shows it). Every size the workbook could make the process hold is
// bounded by `Limits`: the inflated bytes are counted as they come out of the archive,
// whatever sizes the archive declares. A workbook that cannot be read gives a `Failure`
// naming the part; no workbook throws out of the reader or ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/xlsx/limits.h"

namespace xlsx {

// Why a workbook could not be read: the part ("xl/worksheets/sheet2.xml", or "" for the
// archive itself) and the reason.
struct Failure {
  std::string part;
  std::string reason;
  std::string Text() const { return part.empty() ? reason : part + ": " + reason; }
};

// A value or the failure that stopped it.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: results are returned as values
  Result(Failure failure) : v_(std::move(failure)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

enum class CellType { kNumber, kText, kBoolean, kError };

struct Cell {
  uint32_t column = 0;  // column A is 0
  CellType type = CellType::kText;
  std::string value;    // as stored: the text, the number's text, "1"/"0", the error word
  double number = 0;    // numbers, and booleans as 1 or 0
  std::string text;     // as displayed under the cell's number format
};

struct Row {
  uint32_t index = 0;  // the sheet's row number, the first row is 1
  std::vector<Cell> cells;  // in the order of the sheet, cells without a value left out
  // The columns of the row's formula cells that carry no cached value (left out of
  // `cells`: what the formula gives is unknown without computing it).
  std::vector<uint32_t> uncached_formulas;
  // The cell of a column, or null.
  const Cell* At(uint32_t column) const;
};

// A range of merged cells, by 1-based row numbers and 0-based columns; its value is the
// one of its top-left cell.
struct Merge {
  uint32_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
};

struct Sheet {
  std::string name;
  bool hidden = false;  // "hidden" and "veryHidden" alike
  std::string part;     // the worksheet's member of the archive
};

// The column index of a cell reference's letters ("A1" is 0, "AB7" is 27); false for a
// reference that is not letters then digits or names a column past XFD.
bool ColumnOf(std::string_view reference, uint32_t& column, uint32_t* row = nullptr);

class Workbook {
 public:
  // Opens a workbook held in memory, or the file at a path.
  static Result<Workbook> Open(std::string bytes, const Limits& limits = {});
  static Result<Workbook> OpenFile(const std::string& path, const Limits& limits = {});

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // The worksheets in workbook order, hidden ones included; chartsheets are left out.
  const std::vector<Sheet>& Sheets() const;
  bool Date1904() const;

  // Reads one sheet row by row; `on_row` sees each row once it is complete. A failure
  // (of the part, or a limit) stops the reading: rows already handed on stay handed on.
  // What `on_row` throws is passed on unchanged.
  Result<std::vector<Merge>> ReadSheet(size_t sheet, const std::function<void(Row&)>& on_row);

 private:
  struct State;
  explicit Workbook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace xlsx
