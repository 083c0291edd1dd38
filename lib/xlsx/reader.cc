/*
 * Opens a workbook from bytes or a file and streams a sheet's rows to a callback. Opening builds
 * the archive and then reads the workbook-wide parts from it; both stay in one state object that
 * later sheet reads draw on for shared strings, styles and the date system. Reading a sheet drives
 * an XML handler that gathers each cell's text between its start and end tags, turns it into a
 * typed value plus display text, and hands over the row when it closes. Errors inside the parts
 * are thrown as PartError and become a Failure at the public calls.
 */
#include "lib/xlsx/reader.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/xlsx/archive.h"
#include "lib/xlsx/number_format.h"
#include "lib/xlsx/workbook_parts.h"

namespace xlsx {

using detail::PartError;

// A linear search, since cells holds just the cells that had a value, in document order, so a
// column number is not an index into it. The pointer goes into cells and lasts only until that
// vector changes; null means the row has no such cell.
const Cell* Row::At(uint32_t column) const {
  for (const Cell& c : cells) {
    if (c.column == column) return &c;
  }
  return nullptr;
}

// Letters are read as base 26 with A as 1, so "AB12" gives 1 * 26 + 2 = 28, stored as zero-based
// column 27, while the row stays one-based at 12. Lowercase letters, "$" signs, a missing part or
// trailing characters are refused, and the outputs are written only on success.
bool ColumnOf(std::string_view reference, uint32_t& column, uint32_t* row) {
  size_t i = 0;
  uint64_t c = 0;
  while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
    c = c * 26 + static_cast<uint64_t>(reference[i] - 'A' + 1);
    // Checked at each letter, as the row is at each digit, so a very long reference stops here
    // before the sum can overflow.
    if (c > 16384) return false;
    ++i;
  }
  if (i == 0 || i > 3) return false;
  uint64_t r = 0;
  size_t digits = 0;
  while (i < reference.size() && reference[i] >= '0' && reference[i] <= '9') {
    r = r * 10 + static_cast<uint64_t>(reference[i] - '0');
    if (r > 1048576) return false;
    ++i;
    ++digits;
  }
  if (i != reference.size() || digits == 0 || r == 0) return false;
  column = static_cast<uint32_t>(c - 1);
  if (row) *row = static_cast<uint32_t>(r);
  return true;
}

struct Workbook::State {
  Limits limits;
  std::unique_ptr<detail::Archive> archive;
  detail::WorkbookParts parts;
};

Workbook::Workbook(std::unique_ptr<State> state) : state_(std::move(state)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
// Defaulted here, where State is a complete type, because destroying the owned state needs its
// definition.
Workbook::~Workbook() = default;

const std::vector<Sheet>& Workbook::Sheets() const { return state_->parts.sheets; }
bool Workbook::Date1904() const { return state_->parts.date1904; }

// PartError keeps the name of the part at fault; other standard exceptions, such as a failed
// allocation, are reported with an empty part.
Result<Workbook> Workbook::Open(std::string bytes, const Limits& limits) {
  try {
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->archive = std::make_unique<detail::Archive>(std::move(bytes), limits);
    state->parts = detail::ReadWorkbookParts(*state->archive, limits);
    return Workbook(std::move(state));
  } catch (const PartError& e) {
    return Failure{e.part, e.reason};
  } catch (const std::exception& e) {
    return Failure{"", e.what()};
  }
}

Result<Workbook> Workbook::OpenFile(const std::string& path, const Limits& limits) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return Failure{"", "the workbook cannot be read: " + ec.message()};
  // Compared before reading, so an oversized file is never loaded into memory.
  if (size > limits.upload_bytes) return Failure{"", "the workbook is larger than the upload limit"};
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has its fail bit set without end-of-file, and is caught here
  // rather than passed on as empty bytes.
  if (!in.good() && !in.eof()) return Failure{"", "the workbook cannot be read"};
  return Open(std::move(bytes), limits);
}

namespace {

// A stored number text General shows as it stands: an optional "-", digits without a
// leading zero (or a lone "0"), an optional fraction without trailing zeros, at most 11
// significant digits. Most stored numbers are of this form; the rest take the full rule.
bool ShownAsStored(std::string_view v) {
  size_t i = v.starts_with('-') ? 1 : 0;
  size_t digits = 0, int_digits = 0;
  bool point = false, leading = true;
  if (i >= v.size()) return false;
  // Refuses "007" but lets "0" and "0.5" through.
  if (v[i] == '0' && i + 1 < v.size() && v[i + 1] != '.') return false;
  for (; i < v.size(); ++i) {
    const char ch = v[i];
    if (ch == '.') {
      if (point || int_digits == 0) return false;
      point = true;
    } else if (ch >= '0' && ch <= '9') {
      if (ch != '0') leading = false;
      // Zeros before the first nonzero digit are not significant: "0.00123" counts 3 digits,
      // "100.5" counts 4.
      if (!leading) ++digits;
      if (!point) ++int_digits;
    } else {
      return false;
    }
  }
  if (point && (v.back() == '0' || v.back() == '.')) return false;
  if (v == "-0") return false;
  // Nine zeros after "0." or more: General shows an exponent.
  const size_t fraction = v.find('.');
  // In "0.0000000001" the point is at 1 and the first nonzero digit at 11, so 11 - 1 - 1 = 9 zeros
  // and the text is refused. The search finds a digit because trailing zeros were refused above.
  if (int_digits == 1 && fraction != std::string_view::npos && v[fraction - 1] == '0' &&
      v.find_first_not_of('0', fraction + 1) - fraction - 1 >= 9) {
    return false;
  }
  return digits <= 11;
}

// A cell's "t": how its value is stored.
enum class StoredType { kNumber, kShared, kInline, kFormulaText, kDate, kBoolean, kError };

// A missing or unknown type counts as a number, so an unknown type holding other text fails later
// in EndCell.
StoredType StoredTypeOf(const char* t) {
  if (t == nullptr) return StoredType::kNumber;
  const std::string_view v(t);
  if (v == "s") return StoredType::kShared;
  if (v == "inlineStr") return StoredType::kInline;
  if (v == "str") return StoredType::kFormulaText;
  if (v == "d") return StoredType::kDate;
  if (v == "b") return StoredType::kBoolean;
  if (v == "e") return StoredType::kError;
  return StoredType::kNumber;
}

// A worksheet part as a stream of rows.
class SheetReader : public detail::XmlHandler {
 public:
  SheetReader(const detail::WorkbookParts& parts, const Limits& limits, const std::function<void(Row&)>& on_row)
      : parts_(parts), limits_(limits), on_row_(on_row) {}

  std::vector<Merge> merges;

  void Start(std::string_view name, const char** a) override {
    if (name == "row" && in_data_) {
      StartRow(detail::Attribute(a, "r"));
    } else if (name == "c" && in_row_) {
      StartCell(a);
    } else if (in_cell_ && (name == "v" || name == "t")) {
      // A phonetic run's text is a reading aid, not the cell's text.
      collecting_ = phonetic_ == 0;
    } else if (in_cell_ && name == "is") {
      // Remembered so that an inline string with no text still yields an empty text cell instead
      // of being dropped.
      inline_ = true;
    } else if (in_cell_ && name == "f") {
      formula_ = true;
    } else if (in_cell_ && name == "rPh") {
      ++phonetic_;
    } else if (name == "sheetData") {
      in_data_ = true;
    } else if (name == "mergeCell") {
      AddMerge(detail::Attribute(a, "ref"));
    }
  }

  void End(std::string_view name) override {
    if (name == "v" || name == "t") {
      collecting_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "c" && in_cell_) {
      EndCell();
    } else if (name == "row" && in_row_) {
      in_row_ = false;
      // The callback gets the reader's own row, which the next row clears and refills. It may move
      // the contents out, but must not keep references to them.
      on_row_(row_);
    } else if (name == "sheetData") {
      in_data_ = false;
    }
  }

  void Text(std::string_view text) override {
    // Appending joins the runs of rich inline text: "t" elements "ab" and "cd" give "abcd".
    if (collecting_) value_.append(text);
  }

 private:
  void StartRow(const char* r) {
    // A row without a number follows the previous one: after row 5 it becomes row 6.
    uint32_t index = next_row_;
    if (r) {
      uint32_t parsed = 0;
      auto [end, ec] = std::from_chars(r, r + std::char_traits<char>::length(r), parsed);
      if (ec != std::errc() || *end != '\0' || parsed == 0 || parsed > 1048576) {
        // The part is left empty because the handler does not know it; ReadSheet fills it in.
        throw PartError{"", std::string("row number \"") + r + "\" is not valid"};
      }
      index = parsed;
    }
    // Counts row elements, not row numbers, so a gap between rows costs nothing.
    if (++rows_ > limits_.rows) throw PartError{"", "the sheet has more rows than the limit"};
    row_.cells.clear();
    row_.uncached_formulas.clear();
    row_.index = index;
    next_row_ = index + 1;
    next_column_ = 0;
    in_row_ = true;
  }

  void StartCell(const char** a) {
    // Runs across the whole sheet and includes cells that later turn out to be empty.
    if (++cells_ > limits_.cells) throw PartError{"", "the sheet has more cells than the limit"};
    cell_ = Cell{};
    // One pass over the attributes: every cell has them.
    const char *r = nullptr, *t = nullptr, *s = nullptr;
    for (size_t i = 0; a[i]; i += 2) {
      std::string_view name(a[i]);
      // Drops a namespace prefix, so "x:r" is matched as "r".
      if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
      if (name == "r") r = a[i + 1];
      else if (name == "t") t = a[i + 1];
      else if (name == "s") s = a[i + 1];
    }
    if (r) {
      uint32_t row = 0;
      if (!ColumnOf(r, cell_.column, &row)) throw PartError{"", std::string("cell reference \"") + r + "\" is not valid"};
    } else {
      if (next_column_ > 16383) throw PartError{"", "a row has more columns than the format allows"};
      cell_.column = next_column_;
    }
    // A following cell without a reference continues from here: after "C5", column 2, it gets
    // column 3.
    next_column_ = cell_.column + 1;
    type_ = StoredTypeOf(t);
    style_ = 0;
    // If no number can be parsed, style_ keeps the 0 set above.
    if (s) std::from_chars(s, s + std::char_traits<char>::length(s), style_);
    value_.clear();
    inline_ = false;
    formula_ = false;
    phonetic_ = 0;
    in_cell_ = true;
  }

  void EndCell() {
    in_cell_ = false;
    collecting_ = false;
    // A formula stored without a result produces no cell; its column is reported separately so the
    // caller can tell it from a blank.
    if (formula_ && value_.empty() && !inline_) {
      row_.uncached_formulas.push_back(cell_.column);
      return;
    }
    const NumberFormat& format = parts_.FormatOfStyle(style_);
    if (type_ == StoredType::kShared) {
      if (value_.empty()) return;
      size_t index = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      // The whole text must be an index within the table, so "3x" fails as surely as a number past
      // the end.
      if (ec != std::errc() || end != value_.data() + value_.size() || index >= parts_.shared_strings.size()) {
        throw PartError{"", "shared string \"" + value_ + "\" does not exist"};
      }
      cell_.type = CellType::kText;
      cell_.value.assign(parts_.shared_strings[index]);
      cell_.text = format.IsGeneral() ? cell_.value : format.FormatText(cell_.value);
    } else if (type_ == StoredType::kInline || type_ == StoredType::kFormulaText || type_ == StoredType::kDate) {
      // Blank inline and date cells are dropped, but an empty "str" value without a formula stays
      // as empty text. Dates stored this way remain text and are not converted to a serial number.
      if (value_.empty() && !inline_ && type_ != StoredType::kFormulaText) return;
      cell_.type = CellType::kText;
      cell_.value = std::move(value_);
      cell_.text = format.FormatText(cell_.value);
    } else if (type_ == StoredType::kBoolean) {
      if (value_.empty()) return;
      cell_.type = CellType::kBoolean;
      // Any other nonempty value reads as false. Booleans and errors bypass the cell's number
      // format.
      bool on = value_ == "1" || value_ == "true";
      cell_.number = on ? 1 : 0;
      cell_.value = on ? "1" : "0";
      cell_.text = on ? "TRUE" : "FALSE";
    } else if (type_ == StoredType::kError) {
      if (value_.empty()) return;
      cell_.type = CellType::kError;
      cell_.value = value_;
      cell_.text = std::move(value_);
    } else {
      if (value_.empty()) return;  // a styled cell without a value
      double number = 0;
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), number);
      // from_chars accepts "inf" and "nan", hence the finiteness test; "1e400" already fails as
      // out of range.
      if (ec != std::errc() || end != value_.data() + value_.size() || !std::isfinite(number)) {
        throw PartError{"", "cell value \"" + value_.substr(0, 64) + "\" is not a number"};
      }
      cell_.type = CellType::kNumber;
      cell_.number = number;
      // Must run before value_ is moved away on the next line. The shortcut spares plain numbers
      // under General a round of formatting.
      cell_.text = format.IsGeneral() && ShownAsStored(value_) ? value_ : format.FormatNumber(number, parts_.date1904);
      cell_.value = std::move(value_);
    }
    row_.cells.push_back(std::move(cell_));
  }

  // "B2:D4" gives columns 1 to 3 and rows 2 to 4. A reference without a colon or with a bad corner
  // is skipped instead of failing the sheet.
  void AddMerge(const char* ref) {
    if (!ref) return;
    std::string_view range(ref);
    size_t colon = range.find(':');
    if (colon == std::string_view::npos) return;
    Merge m;
    if (ColumnOf(range.substr(0, colon), m.first_column, &m.first_row) &&
        ColumnOf(range.substr(colon + 1), m.last_column, &m.last_row)) {
      merges.push_back(m);
    }
  }

  // These three are references, so the reader must not outlive the workbook state or the callback;
  // ReadSheet keeps it local to one call.
  const detail::WorkbookParts& parts_;
  const Limits& limits_;
  const std::function<void(Row&)>& on_row_;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, collecting_ = false, inline_ = false, formula_ = false;
  int phonetic_ = 0;
  size_t rows_ = 0, cells_ = 0;
  uint32_t next_row_ = 1, next_column_ = 0;
  size_t style_ = 0;
  StoredType type_ = StoredType::kNumber;
  std::string value_;
  Row row_;
  Cell cell_;
};

}  // namespace

// Rows reach the callback while parsing goes on, so some may have been delivered before a Failure
// comes back. Merges are returned only after the whole part has been parsed. Exceptions other than
// PartError are not caught here.
Result<std::vector<Merge>> Workbook::ReadSheet(size_t sheet, const std::function<void(Row&)>& on_row) {
  const std::vector<Sheet>& sheets = state_->parts.sheets;
  if (sheet >= sheets.size()) return Failure{"", "no sheet " + std::to_string(sheet)};
  const std::string& part = sheets[sheet].part;
  SheetReader reader(state_->parts, state_->limits, on_row);
  try {
    detail::ParseXml(*state_->archive, part, reader);
  } catch (const PartError& e) {
    return Failure{e.part.empty() ? part : e.part, e.reason};
  }
  return std::move(reader.merges);
}

}  // namespace xlsx
