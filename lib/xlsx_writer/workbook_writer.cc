/*
 * Writes a one-sheet workbook through libxlsxwriter, which is loaded at run time on first use. The
 * constructor creates the file and its sheet, WriteRow passes each text through CellText and hands
 * it to the library, and Close finishes the file. The workbook pointer doubles as the open flag:
 * Close clears it, and the destructor closes only what is still set. CellText relies on Decode to
 * split the bytes into code points and on XmlAllows to choose which stay.
 */
#include "lib/xlsx_writer/workbook_writer.h"

#include <xlsxwriter.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/lazy_library/lazy_library.h"

namespace xlsx {

namespace {

const lazy::Library& Workbooks() {
  static const lazy::Library library("libxlsxwriter.so.4", "工作簿库加载失败,");
  return library;
}

// The library's entry points, looked up once on the first workbook.
struct Api {
  // decltype uses the header's declaration without referring to the symbol, so these pointers are
  // fully typed yet need no linking.
  decltype(&workbook_new_opt) new_opt;
  decltype(&workbook_add_worksheet) add_worksheet;
  decltype(&worksheet_write_string) write_string;
  decltype(&workbook_close) close;
  decltype(&lxw_strerror) strerror;
};

const Api& Calls() {
  static const Api api = [] {
    const lazy::Library& l = Workbooks();
    return Api{reinterpret_cast<decltype(&workbook_new_opt)>(l.Entry("workbook_new_opt")),
               reinterpret_cast<decltype(&workbook_add_worksheet)>(l.Entry("workbook_add_worksheet")),
               reinterpret_cast<decltype(&worksheet_write_string)>(l.Entry("worksheet_write_string")),
               reinterpret_cast<decltype(&workbook_close)>(l.Entry("workbook_close")),
               reinterpret_cast<decltype(&lxw_strerror)>(l.Entry("lxw_strerror"))};
  }();
  return api;
}

// Tab, line feed and carriage return are the only characters allowed below 0x20. Surrogates,
// 0xFFFE and 0xFFFF fall in the gaps; 0x7F passes.
bool XmlAllows(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The next code point of valid UTF-8 at `at`, with its length; length 0 for invalid bytes.
std::pair<char32_t, size_t> Decode(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char lead = b(0);
  // The lead byte's high bits give the length: 0xE6 >> 4 is 14, so three bytes. A stray
  // continuation byte matches no case and gives 0.
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return {0, 0};
  // The mask strips the length bits. For E6 B1 89 it leaves 6, and the loop adds six bits per
  // byte: 0x1B1, then 0x6C49.
  char32_t c = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b(i) & 0x3F);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, such as C0 80 for zero. Surrogates and values above 0x10FFFF do get
  // through here, and XmlAllows drops them.
  if (c < kMin[n]) return {0, 0};
  return {c, n};
}

}  // namespace

std::string CellText(std::string_view text) {
  // The kept characters with the byte where each ends; the limit counts UTF-16 units, as
  // the workbook does.
  std::string out;
  std::vector<std::pair<size_t, size_t>> ends;  // (units so far, bytes so far)
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    const auto [c, n] = Decode(text, at);
    if (n == 0) {
      // Skips a single byte, so decoding resumes at the next possible lead byte and valid text
      // after a bad one survives.
      ++at;
      continue;
    }
    if (XmlAllows(c)) {
      out.append(text.substr(at, n));
      units += c > 0xFFFF ? 2 : 1;
      ends.emplace_back(units, out.size());
    }
    at += n;
  }
  if (units <= kCellLimit) return out;
  size_t keep = 0;
  for (const auto& [u, bytes] : ends) {
    // Leaves one unit for the "…": 40000 times "x" keeps 32766 and ends at 32767 units. Cutting at
    // recorded ends never splits a character, so a two-unit one at the edge goes whole.
    if (u > kCellLimit - 1) break;
    keep = bytes;
  }
  out.resize(keep);
  return out + "…";
}

WorkbookWriter::WorkbookWriter(const std::string& path, const std::string& sheet) {
  lxw_workbook_options options{};
  // Rows are flushed as later ones begin, hence the need to write them in order.
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* wb = Calls().new_opt(path.c_str(), &options);
  if (wb == nullptr) throw std::runtime_error("创建工作簿失败");
  workbook_ = wb;
  sheet_ = Calls().add_worksheet(wb, sheet.c_str());
  if (sheet_ == nullptr) throw std::runtime_error("创建工作表失败");
}

WorkbookWriter::~WorkbookWriter() {
  if (workbook_) Calls().close(static_cast<lxw_workbook*>(workbook_));
}

void WorkbookWriter::WriteRow(unsigned row, const std::vector<std::string>& cells) {
  for (size_t col = 0; col < cells.size(); ++col) {
    const std::string text = CellText(cells[col]);
    // CellText has dropped any NUL, so c_str() carries the whole text.
    const lxw_error e = Calls().write_string(static_cast<lxw_worksheet*>(sheet_), row, static_cast<lxw_col_t>(col),
                                             text.c_str(), nullptr);
    if (e != LXW_NO_ERROR) {
      throw std::runtime_error(std::string(1, static_cast<char>('A' + col)) + ":" + Calls().strerror(e));
    }
  }
}

void WorkbookWriter::Close() {
  lxw_workbook* wb = static_cast<lxw_workbook*>(workbook_);
  // Cleared before the call, since the library frees the workbook even when closing fails;
  // otherwise the destructor would close it a second time after the throw.
  workbook_ = nullptr;
  const lxw_error e = Calls().close(wb);
  if (e != LXW_NO_ERROR) throw std::runtime_error(Calls().strerror(e));
}

}  // namespace xlsx
