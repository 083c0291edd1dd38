// A table written into an A4 PDF file row by row: each cell's text wraps within its width
// (Han text at any character, Latin text at blanks) on lines of a fixed height, a row that
// reaches the end of a page continues on the next, and each finished page is written out,
// so that memory does not grow with the rows. The text is set in one TrueType file given
// by path, through a font configuration that holds that file alone, so that no other font
// stands in for a glyph; the file embeds it as a subset.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pdf {

struct Padding {
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct RowStyle {
  double font_size = 10;
  Padding padding;
  bool centred = false;  // horizontally and vertically
};

struct TableShape {
  std::vector<double> widths;  // of each cell of a row, in points
  double line_height = 14;
};

class TableWriter {
 public:
  // Opens the file and the font; a missing font file or library throws std::runtime_error.
  TableWriter(const std::string& path, const std::string& font_file, const std::string& family, TableShape shape);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // One row of texts, one per width of the shape.
  void AddRow(const std::vector<std::string>& cells, const RowStyle& style);
  // Writes the last page and finishes the file; throws when it cannot be written.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pdf
