// Workbooks for tests, composed from their XML parts. The parts carry a namespace prefix
// now and then, as some writers do, so that readers match local names.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace xlsx::testing {

struct Member {
  std::string name;
  std::string content;
};

// A zip of the members in order, deflated (or stored).
std::string Zip(const std::vector<Member>& members, bool stored = false);

// The archive with every member's headers marked: encrypted, or of compression `method`.
std::string MarkEncrypted(std::string zip);
std::string WithCompressionMethod(std::string zip, int method);

// The text of a cell element: <c r="B2" t="s"><v>3</v></c> and the like.
std::string CellXml(const std::string& ref, const std::string& type, const std::string& inner, int style = -1);

class Workbook {
 public:
  // A worksheet; `rows` is the content of <sheetData>, `tail` what follows it (mergeCells).
  Workbook& Sheet(std::string name, std::string rows, std::string state = "", std::string tail = "");
  Workbook& Chartsheet(std::string name);
  // The items of the shared strings: each the inner XML of one <si>.
  Workbook& SharedStrings(std::vector<std::string> items);
  // Custom codes by id and the number format id of each cell style.
  Workbook& Styles(std::vector<std::pair<int, std::string>> custom, std::vector<int> style_format_ids);
  Workbook& Date1904();

  std::vector<Member> Members() const;
  std::string Build() const { return Zip(Members()); }
  // Writes the workbook at the path.
  void WriteTo(const std::string& path) const;

 private:
  struct SheetPart {
    std::string name, rows, state, tail;
    bool chart = false;
  };
  std::vector<SheetPart> sheets_;
  std::vector<std::string> strings_;
  bool has_strings_ = false;
  std::vector<std::pair<int, std::string>> custom_;
  std::vector<int> styles_;
  bool has_styles_ = false;
  bool date1904_ = false;
};

// A workbook of sheets given as rows of displayed texts, every text a shared string:
// {{"sheet name", {{"title1", "title2"}, {"a", "b"}}}}. An empty text leaves its cell out.
std::string TextWorkbook(const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets);

}  // namespace xlsx::testing
