/*
 * Tests the reader end to end: workbooks are composed in memory, opened from their bytes and read
 * row by row, and the outcome is compared with what each test expects. ReadAll flattens one sheet
 * into Seen values for whole-vector comparison, while FailureOf drives a workbook to its first
 * failure and hands that back. Two tests are tables that pair a composed workbook or archive with
 * its expected cells or failure. The last test instead needs a sample file from the source tree,
 * found through an environment variable.
 */
#include "lib/xlsx/reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/xlsx/testing/compose.h"

namespace xlsx {
namespace {

using testing::CellXml;

// One cell with its row number, flattened so that comparing two vectors checks order, position,
// type and displayed text at once. The stored value and the parsed number are not compared.
struct Seen {
  uint32_t row;
  uint32_t column;
  CellType type;
  std::string text;
  bool operator==(const Seen&) const = default;
};

// Lives in the namespace of Seen so that gtest finds it by argument-dependent lookup and prints
// readable mismatches. The type shows as its enum number: 0 number, 1 text, 2 boolean, 3 error.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "(" << s.row << "," << s.column << "," << static_cast<int>(s.type) << ",\"" << s.text << "\")";
}

// Opens the bytes under the default limits and collects the cells of one sheet, row by row. The
// checks are EXPECT because gtest's fatal ASSERT only compiles in functions returning void; a
// workbook that did not open gives an empty list.
std::vector<Seen> ReadAll(const std::string& bytes, size_t sheet = 0) {
  Result<Workbook> book = Workbook::Open(bytes);
  EXPECT_TRUE(book.ok()) << (book.ok() ? "" : book.failure().Text());
  std::vector<Seen> seen;
  if (!book.ok()) return seen;
  auto merges = book.value().ReadSheet(sheet, [&](Row& row) {
    for (const Cell& c : row.cells) seen.push_back({row.index, c.column, c.type, c.text});
  });
  EXPECT_TRUE(merges.ok()) << (merges.ok() ? "" : merges.failure().Text());
  return seen;
}

std::string Row1(const std::string& cells) { return "<row r=\"1\">" + cells + "</row>"; }
// The value is pasted in as it stands, so a case can store text such as 3.0 or 1e999. An empty ref
// leaves the r attribute out, and a negative style leaves s out.
std::string Num(const std::string& ref, const std::string& v, int style = -1) { return CellXml(ref, "", "<v>" + v + "</v>", style); }

constexpr auto N = CellType::kNumber;
constexpr auto T = CellType::kText;

// The book is a composer, not bytes: the chained setters return a reference to a temporary, which
// is copied into the case, and the archive is built when the case runs.
struct CellCase {
  const char* name;
  testing::Workbook book;
  std::vector<Seen> want;
};

// A cell's style number is an index into the second list given to Styles(), which holds number
// format ids. Style 1 in the built-in case is thus id 2, two decimals, and 3.14159 shows as 3.14.
// Date serials count days, with the fraction as time of day: 45000.75 is 18:00 on 2023-03-15, and
// 1.5 under [h]:mm is 36:00. The 1904 system starts 1462 days later, so 45000 moves to 2027-03-16.
// Serial 60 shows as 1900-02-29, a day the calendar never had but the 1900 system counts.
TEST(WorkbookReader, CellsReadWithTheirDisplayedTexts) {
  // Cell styles by index: each case's Styles() lists the number format id per style.
  std::vector<CellCase> cases = {
      {"shared strings: rich runs joined, phonetic runs left out",
       testing::Workbook()
           .SharedStrings({"<t>plain</t>", "<r><t>Hel</t></r><r><rPr><b/></rPr><t>lo</t></r><rPh sb=\"0\" eb=\"1\"><t>ハロ</t></rPh>"})
           .Sheet("s", Row1(CellXml("A1", "s", "<v>0</v>") + CellXml("B1", "s", "<v>1</v>"))),
       {{1, 0, T, "plain"}, {1, 1, T, "Hello"}}},
      {"inline strings, formula results, booleans, errors",
       testing::Workbook().Sheet(
           "s", Row1(CellXml("A1", "inlineStr", "<is><r><t>in</t></r><r><t>line</t></r></is>") +
                     CellXml("B1", "str", "<f>A1&amp;\"x\"</f><v>inlinex</v>") + CellXml("C1", "", "<f>1+1</f><v>2</v>") +
                     CellXml("D1", "b", "<v>1</v>") + CellXml("E1", "b", "<v>0</v>") + CellXml("F1", "e", "<v>#DIV/0!</v>") +
                     CellXml("G1", "", "", 0) + CellXml("H1", "", "<f>A2</f>"))),
       {{1, 0, T, "inline"},
        {1, 1, T, "inlinex"},
        {1, 2, N, "2"},
        {1, 3, CellType::kBoolean, "TRUE"},
        {1, 4, CellType::kBoolean, "FALSE"},
        {1, 5, CellType::kError, "#DIV/0!"}}},
      {"numbers under General",
       testing::Workbook().Sheet("s", Row1(Num("A1", "3") + Num("B1", "3.0") + Num("C1", "0.30000000000000004") +
                                           Num("D1", "12345678901") + Num("E1", "123456789012") + Num("F1", "-1.5") +
                                           Num("G1", "1E-12") + Num("H1", "2.0000000000001") +
                                           Num("I1", "0.0000000001") + Num("J1", "0.000000001") + Num("K1", "-0.25"))),
       {{1, 0, N, "3"}, {1, 1, N, "3"}, {1, 2, N, "0.3"}, {1, 3, N, "12345678901"}, {1, 4, N, "1.23457E+11"},
        {1, 5, N, "-1.5"}, {1, 6, N, "1E-12"}, {1, 7, N, "2"}, {1, 8, N, "1E-10"}, {1, 9, N, "0.000000001"},
        {1, 10, N, "-0.25"}}},
      {"built-in formats",
       testing::Workbook()
           .Styles({}, {0, 2, 3, 10, 11, 14, 49, 22, 18, 37, 12})
           .SharedStrings({"<t>txt</t>"})
           .Sheet("s", Row1(Num("A1", "3.14159", 1) + Num("B1", "1234567.8", 2) + Num("C1", "0.1234", 3) +
                            Num("D1", "12345", 4) + Num("E1", "45000", 5) + CellXml("F1", "s", "<v>0</v>", 6) +
                            Num("G1", "45000.75", 7) + Num("H1", "0.75", 8) + Num("I1", "-1234", 9) + Num("J1", "1.5", 10))),
       {{1, 0, N, "3.14"}, {1, 1, N, "1,234,568"}, {1, 2, N, "12.34%"}, {1, 3, N, "1.23E+04"}, {1, 4, N, "03-15-23"},
        {1, 5, T, "txt"}, {1, 6, N, "3/15/23 18:00"}, {1, 7, N, "6:00 PM"}, {1, 8, N, "(1,234)"}, {1, 9, N, "1 1/2"}}},
      {"custom codes",
       testing::Workbook()
           .Styles({{164, "yyyy-mm-dd hh:mm:ss"},
                    {165, "0.0;[Red]-0.0;\"zero\";\"t:\"@"},
                    {166, "#,##0.00,,\"M\""},
                    {167, "[$¥-804]#,##0"},
                    {168, "000-0000"},
                    {169, "[h]:mm"},
                    {170, "yyyy\"年\"m\"月\"d\"日\" dddd"},
                    {171, "[>=100]\"big\";\"small\""},
                    {172, "0.00\\%"},
                    {173, "mmm d, yyyy"}},
                   {0, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173})
           .SharedStrings({"<t>abc</t>"})
           .Sheet("s", "<row r=\"1\">" + Num("A1", "45000.5", 1) + Num("B1", "-2.26", 2) + Num("C1", "0", 2) +
                           CellXml("D1", "s", "<v>0</v>", 2) + Num("E1", "1234567", 3) + Num("F1", "1234", 4) +
                           Num("G1", "1234567", 5) + Num("H1", "1.5", 6) + Num("I1", "45000", 7) + Num("J1", "150", 8) +
                           Num("K1", "5", 8) + Num("L1", "12.5", 9) + Num("M1", "45000", 10) + "</row>"),
       {{1, 0, N, "2023-03-15 12:00:00"}, {1, 1, N, "-2.3"}, {1, 2, N, "zero"}, {1, 3, T, "t:abc"},
        {1, 4, N, "1.23M"}, {1, 5, N, "¥1,234"}, {1, 6, N, "123-4567"}, {1, 7, N, "36:00"},
        {1, 8, N, "2023年3月15日 Wednesday"}, {1, 9, N, "big"}, {1, 10, N, "small"}, {1, 11, N, "12.50%"},
        {1, 12, N, "Mar 15, 2023"}}},
      {"dates in the 1904 system",
       testing::Workbook().Date1904().Styles({{164, "yyyy-mm-dd"}}, {0, 164}).Sheet("s", Row1(Num("A1", "45000", 1) + Num("B1", "0", 1))),
       {{1, 0, N, "2027-03-16"}, {1, 1, N, "1904-01-01"}}},
      {"the 1900 system's own days",
       testing::Workbook().Styles({{164, "yyyy-mm-dd"}}, {0, 164}).Sheet("s", Row1(Num("A1", "60", 1) + Num("B1", "61", 1) + Num("C1", "1", 1))),
       {{1, 0, N, "1900-02-29"}, {1, 1, N, "1900-03-01"}, {1, 2, N, "1900-01-01"}}},
      {"sparse rows keep their numbers; cells and rows without r follow the one before",
       testing::Workbook().Sheet("s", "<row r=\"2\">" + Num("", "1") + Num("", "2") + Num("E2", "5") + Num("", "6") +
                                          "</row><row r=\"7\">" + Num("C7", "3") + "</row><row>" + Num("", "4") + "</row>"),
       {{2, 0, N, "1"}, {2, 1, N, "2"}, {2, 4, N, "5"}, {2, 5, N, "6"}, {7, 2, N, "3"}, {8, 0, N, "4"}}},
  };
  // The General case pins where the display changes form: eleven digits show in full, while
  // 123456789012 becomes 1.23457E+11; 0.000000001 stays decimal, while a tenth of it becomes
  // 1E-10.
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cells the reader leaves out must be missing here too: G1 with only a style and H1 with a
    // formula but no stored value are not in the wanted list. In the sparse case the 6 after E2
    // has no reference and lands in column 5, and the row without a number after row 7 is row 8,
    // starting again at column 0.
    EXPECT_EQ(ReadAll(c.book.Build()), c.want);
  }
}

TEST(WorkbookReader, SheetsInOrderWithHiddenOnesAndWithoutChartsheets) {
  std::string bytes = testing::Workbook()
                          .Sheet("first", Row1(Num("A1", "1")))
                          .Chartsheet("chart")
                          .Sheet("hidden one", Row1(Num("A1", "2")), "hidden")
                          .Sheet("very", Row1(Num("A1", "3")), "veryHidden")
                          .Build();
  Result<Workbook> book = Workbook::Open(bytes);
  ASSERT_TRUE(book.ok()) << book.failure().Text();
  const auto& sheets = book.value().Sheets();
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].name, "first");
  EXPECT_FALSE(sheets[0].hidden);
  EXPECT_EQ(sheets[1].name, "hidden one");
  EXPECT_TRUE(sheets[1].hidden);
  EXPECT_TRUE(sheets[2].hidden);
  // ReadSheet takes an index into Sheets(), not a position in the workbook: index 1 gives the
  // value 2 of the hidden sheet, though a chartsheet comes second in the workbook.
  EXPECT_EQ(ReadAll(bytes, 1), (std::vector<Seen>{{1, 0, N, "2"}}));
  EXPECT_FALSE(book.value().Date1904());
}

TEST(WorkbookReader, MergedRangesHoldTheirTopLeftValue) {
  std::string bytes =
      testing::Workbook()
          .Sheet("s", Row1(Num("A1", "7")) + "<row r=\"2\">" + Num("C2", "8") + "</row>", "",
                 "<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C2:D3\"/></mergeCells>")
          .Build();
  Result<Workbook> book = Workbook::Open(bytes);
  ASSERT_TRUE(book.ok());
  std::vector<Seen> seen;
  auto merges = book.value().ReadSheet(0, [&](Row& row) {
    for (const Cell& c : row.cells) seen.push_back({row.index, c.column, c.type, c.text});
  });
  ASSERT_TRUE(merges.ok());
  // B1, A2 and B2 belong to the first range but have no cells of their own, and the reader does
  // not fill them in: only the top-left 7 is handed on.
  EXPECT_EQ(seen, (std::vector<Seen>{{1, 0, N, "7"}, {2, 2, N, "8"}}));
  ASSERT_EQ(merges.value().size(), 2u);
  // Rows are 1-based and columns 0-based, so A1:B2 has first row 1 and last column 1, and C2:D3
  // ends at row 3.
  EXPECT_EQ(merges.value()[0].first_row, 1u);
  EXPECT_EQ(merges.value()[0].last_column, 1u);
  EXPECT_EQ(merges.value()[1].last_row, 3u);
}

// The failure of opening the workbook or of reading its first sheet.
Failure FailureOf(const std::string& bytes, const Limits& limits = {}) {
  Result<Workbook> book = Workbook::Open(bytes, limits);
  if (!book.ok()) return book.failure();
  for (size_t i = 0; i < book.value().Sheets().size(); ++i) {
    auto read = book.value().ReadSheet(i, [](Row&) {});
    if (!read.ok()) return read.failure();
  }
  // None of the expected reasons occurs in this text, so a workbook that unexpectedly reads well
  // fails its case even where the expected part is empty.
  return {"", "read without failure"};
}

TEST(WorkbookReader, RefusalsAreValuesNamingThePart) {
  testing::Workbook plain;
  plain.SharedStrings({"<t>a</t>"}).Sheet("s", Row1(CellXml("A1", "s", "<v>0</v>")));
  std::string big_cells;
  // Each cell is 15 bytes of XML, so the sheet holds about 30,000 bytes against the 4,000 allowed
  // below, while the other parts of that workbook stay far under the limit. The failure therefore
  // names the sheet.
  for (int i = 0; i < 2000; ++i) big_cells += Num("", "1");
  Limits small_inflate;
  small_inflate.inflated_bytes = 4000;
  Limits two_rows;
  two_rows.rows = 2;
  Limits one_sheet;
  one_sheet.sheets = 1;
  Limits small_upload;
  small_upload.upload_bytes = 100;
  // The part must match exactly, while the reason only has to contain reason_has. 1e999 is past
  // the range of a double, and XFE1 is column 16384 counted from 0, one past XFD. The archives
  // made from a literal member list have no _rels/.rels, yet the reader is expected to look for
  // xl/workbook.xml; the target worksheets/gone.xml there resolves against xl/.
  struct Case {
    const char* name;
    std::string bytes;
    Limits limits;
    std::string part;
    std::string reason_has;
  } cases[] = {
      {"no zip", "this is a text file, not a workbook", {}, "", "not a zip archive"},
      {"an empty file", "", {}, "", "not a zip archive"},
      {"encrypted members", testing::MarkEncrypted(plain.Build()), {}, "_rels/.rels", "encrypted"},
      {"an unknown compression", testing::WithCompressionMethod(testing::Zip(plain.Members(), true), 77), {}, "_rels/.rels",
       "compression"},
      {"bzip2, which no workbook uses", testing::WithCompressionMethod(testing::Zip(plain.Members(), true), ZIP_CM_BZIP2), {},
       "_rels/.rels", "compression"},
      {"a part past the inflated limit", testing::Workbook().Sheet("s", Row1(big_cells)).Build(), small_inflate,
       "xl/worksheets/sheet1.xml", "inflates past its limit"},
      {"the upload limit", plain.Build(), small_upload, "", "upload limit"},
      {"broken XML", testing::Workbook().Sheet("s", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>").Build(), {},
       "xl/worksheets/sheet1.xml", "broken XML"},
      {"a document type", testing::Zip({{"xl/workbook.xml", "<!DOCTYPE x [<!ENTITY a \"b\">]><workbook/>"}}), {},
       "xl/workbook.xml", "document type"},
      {"no workbook part", testing::Zip({{"hello.txt", "hi"}}), {}, "xl/workbook.xml", "missing"},
      {"a sheet whose part is missing",
       testing::Zip({{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"a\" r:id=\"rId1\"/></sheets></workbook>"},
                     {"xl/_rels/workbook.xml.rels",
                      "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/gone.xml\"/></Relationships>"}}),
       {}, "xl/worksheets/gone.xml", "missing"},
      {"a shared string that does not exist", testing::Workbook().Sheet("s", Row1(CellXml("A1", "s", "<v>3</v>"))).Build(), {},
       "xl/worksheets/sheet1.xml", "shared string"},
      {"a number that is none", testing::Workbook().Sheet("s", Row1(Num("A1", "1e999"))).Build(), {}, "xl/worksheets/sheet1.xml",
       "not a number"},
      {"a cell reference past the last column", testing::Workbook().Sheet("s", Row1(Num("XFE1", "1"))).Build(), {},
       "xl/worksheets/sheet1.xml", "cell reference"},
      {"more rows than the limit", testing::Workbook().Sheet("s", "<row/><row/><row/>").Build(), two_rows,
       "xl/worksheets/sheet1.xml", "rows"},
      {"more sheets than the limit", testing::Workbook().Sheet("a", "").Sheet("b", "").Build(), one_sheet, "xl/workbook.xml",
       "sheets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Failure f = FailureOf(c.bytes, c.limits);
    EXPECT_EQ(f.part, c.part) << f.Text();
    EXPECT_NE(f.reason.find(c.reason_has), std::string::npos) << f.Text();
  }
}

TEST(WorkbookReader, OpensAFileAndRefusesOneMissing) {
  std::string path = ::testing::TempDir() + "/reader_test.xlsx";
  // WriteTo closes its stream on return, so the file is complete before OpenFile reads it.
  testing::Workbook().Sheet("s", Row1(Num("A1", "42"))).WriteTo(path);
  Result<Workbook> book = Workbook::OpenFile(path);
  ASSERT_TRUE(book.ok()) << book.failure().Text();
  EXPECT_EQ(book.value().Sheets().at(0).name, "s");
  EXPECT_FALSE(Workbook::OpenFile(path + ".gone").ok());
}

TEST(WorkbookReader, WhatTheRowHandlerThrowsComesOut) {
  Result<Workbook> book = Workbook::Open(testing::Workbook().Sheet("s", Row1(Num("A1", "1"))).Build());
  ASSERT_TRUE(book.ok());
  // The exception must come through with its type: a reader that turned it into a Failure would
  // return normally and fail this check.
  EXPECT_THROW(book.value().ReadSheet(0, [](Row&) { throw std::logic_error("stop"); }), std::logic_error);
}

}  // namespace
}  // namespace xlsx

namespace xlsx {
namespace {

// A workbook another writer made (committed beside the tests): what its parts hold beyond
// the composed ones (a content types part, themes, document properties, its own layout of
// relations) reads the same.
TEST(WorkbookReader, ReadsAWorkbookOfAnotherWriter) {
  const char* root = std::getenv("CORE_SOURCE_DIR");
  // Checked before use, because building a std::string from a null pointer is undefined behaviour.
  ASSERT_NE(root, nullptr);
  Result<Workbook> book = Workbook::OpenFile(std::string(root) + "/lib/xlsx/testdata/openpyxl_sample.xlsx");
  ASSERT_TRUE(book.ok()) << book.failure().Text();
  ASSERT_EQ(book.value().Sheets().size(), 2u);
  EXPECT_EQ(book.value().Sheets()[0].name, "asset-1");
  EXPECT_TRUE(book.value().Sheets()[1].hidden);
  std::vector<std::vector<std::string>> rows;
  auto merges = book.value().ReadSheet(0, [&](Row& row) {
    std::vector<std::string> texts;
    for (const Cell& c : row.cells) texts.push_back(c.text);
    rows.push_back(texts);
  });
  ASSERT_TRUE(merges.ok()) << merges.failure().Text();
  ASSERT_EQ(rows.size(), 5u);  // row 4 is not written, row 6 is written empty
  EXPECT_EQ(rows[0], (std::vector<std::string>{"数据点标识", "数据点名称", "倍率", "启用", "2023-03-15 12:30", "12.5%"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"t1", "温度", "1.5", "TRUE"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"t2", "压力", "1,234,567", "FALSE"}));
  // Index 3 is the sheet's row 5, as row 4 is not in the file; the merge checked below starts on
  // that same row.
  EXPECT_EQ(rows[3], (std::vector<std::string>{"merged"}));
  EXPECT_TRUE(rows[4].empty());
  ASSERT_EQ(merges.value().size(), 1u);
  EXPECT_EQ(merges.value()[0].first_row, 5u);
}

}  // namespace
}  // namespace xlsx
