// PDFs read back by independent readers (poppler's pdffonts and pdftotext): the font is
// one embedded subset, the text comes back, long rows continue on further pages.
#include "lib/pdf_table/pdf_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "lib/testing/command_output.h"

namespace pdf {
namespace {

const char* kFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";


TEST(TableWriter, TextWrapsInOneEmbeddedSubsetFontAcrossPages) {
  const std::string path = (std::filesystem::temp_directory_path() / "core-pdf-table-test.pdf").string();
  std::string long_diff;
  for (int i = 0; i < 400; ++i) long_diff += "名称由甲改为乙 ";
  {
    TableWriter w(path, kFont, "微软雅黑", TableShape{{41.5, 41.5, 41.5, 41.5, 41.5, 41.5, 166}, 14});
    w.AddRow({"操作时间", "操作人", "操作类型", "操作IP", "内容", "操作对象", "操作内容"},
             RowStyle{12, {4, 4, 4, 3}, true});
    w.AddRow({"2024-03-05 14:07:09", "bob", "表修改", "1.1.1.1", "泵站", "泵站", "名称由甲改为乙"},
             RowStyle{10, {4, 4, 1, 1}, false});
    w.AddRow({"2024-03-05 14:07:10", "", "表修改", "", "空", "空", long_diff}, RowStyle{10, {4, 4, 1, 1}, false});
    w.Close();
  }
  const std::string fonts = testing_support::CommandOutput("pdffonts '" + path + "'");
  SCOPED_TRACE(fonts);
  // Below the header and its rule, every font is a subset of the one file, embedded with
  // a ToUnicode map (the drawing library keeps the Latin glyphs in a subset of their own);
  // the Han text is set in its composite form.
  std::istringstream rows(fonts);
  std::string row;
  std::getline(rows, row);
  std::getline(rows, row);
  int subsets = 0;
  while (std::getline(rows, row)) {
    EXPECT_NE(row.find("+DroidSansFallback "), std::string::npos) << row;
    EXPECT_NE(row.find("yes yes yes"), std::string::npos) << row;
    ++subsets;
  }
  EXPECT_GE(subsets, 1);
  EXPECT_NE(fonts.find("CID TrueType      Identity-H"), std::string::npos);

  const std::string text = testing_support::CommandOutput("pdftotext -enc UTF-8 '" + path + "' -");
  for (const char* expected : {"操作内容", "名称由甲改为乙", "表修改", "泵站"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
  const std::string info = testing_support::CommandOutput("pdfinfo '" + path + "'");
  EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << "the long row continues on further pages";
  EXPECT_NE(info.find("595.28 x 841.89"), std::string::npos) << info;
  std::filesystem::remove(path);
}

TEST(TableWriter, AMissingFontIsRefused) {
  const std::string path = (std::filesystem::temp_directory_path() / "core-pdf-no-font.pdf").string();
  EXPECT_THROW(TableWriter(path, "/nonexistent/font.ttf", "微软雅黑", TableShape{{100}, 14}), std::runtime_error);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace pdf
