// Workbooks read back by an independent reader (python3-openpyxl): the sheet, the cells in
// order, texts cleaned of what XML cannot hold and cut at the cell limit.
#include "lib/xlsx_writer/workbook_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/testing/command_output.h"

namespace xlsx {
namespace {

// The sheet's name and its rows as openpyxl reads them, one line each: cells joined by
// "|" with each cell's length after a "#" when it is long.
std::string ReadBack(const std::string& path) {
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "ws=wb.active\n"
      "print(ws.title)\n"
      "for row in ws.iter_rows(values_only=True):\n"
      "  print('|'.join(('#%d:%s' % (len(c), c[-1]) if c and len(c) > 100 else (c or '')) for c in row))\n";
  return testing_support::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + path + "'");
}

TEST(WorkbookWriter, RowsReadBackCleanedAndCut) {
  const std::string path = (std::filesystem::temp_directory_path() / "core-workbook-test.xlsx").string();
  {
    WorkbookWriter w(path, "Sheet1");
    w.WriteRow(0, {"操作时间", "操作人", "内容"});
    w.WriteRow(1, {"2024-03-05 14:07:09", "", "a\x01" "b\x7f" "c\xff" "d"});
    w.WriteRow(2, {std::string(40000, 'x'), "甲", std::string(kCellLimit, 'y')});
    w.Close();
  }
  EXPECT_EQ(ReadBack(path),
            "Sheet1\n"
            "操作时间|操作人|内容\n"
            "2024-03-05 14:07:09||ab\x7f" "cd\n"
            "#32767:…|甲|#32767:y\n");
  std::filesystem::remove(path);
}

TEST(WorkbookWriter, CellTextCountsCharactersNotBytes) {
  const std::string han(kCellLimit + 1, 'z');
  EXPECT_EQ(CellText(han).size(), kCellLimit - 1 + std::string("…").size());
  std::string wide;
  for (size_t i = 0; i < kCellLimit; ++i) wide += "汉";
  EXPECT_EQ(CellText(wide), wide) << "at the limit nothing is cut";
  EXPECT_THROW(WorkbookWriter("/nonexistent-dir/x.xlsx", "Sheet1").Close(), std::runtime_error);
}

}  // namespace
}  // namespace xlsx
