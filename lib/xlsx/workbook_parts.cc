/*
 * Reads what a workbook needs before any cell can be: its sheets, shared strings and style
 * formats. ReadWorkbookParts finds the main part through the archive's root relations, loads that
 * part's own relations, then parses the part, so that each sheet's relation id can be turned into
 * a member name. Strings and styles are found through the same relations and may be absent. Each
 * part goes through a small XmlHandler whose flags remember, between Start, Text and End, which
 * element is open. Broken sheet references and exceeded limits are thrown as PartError.
 */
#include "lib/xlsx/workbook_parts.h"

#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace xlsx::detail {
namespace {

// Relation types are URIs whose leading part differs between the transitional and strict forms of
// the format, so callers compare only the ending. The size test comes first because the
// subtraction would wrap around for a shorter string.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Parses leading digits and ignores what follows them: "12abc" gives 12. Null, empty, non-numeric
// or out-of-range text gives the fallback.
int IntOf(const char* text, int fallback) {
  if (!text) return fallback;
  int v = fallback;
  std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() ? v : fallback;
}

// A relation's target as a member name: absolute targets from the archive's root, others
// beside the part that holds the relation, "../" climbing out of its folder.
std::string ResolveTarget(const std::string& folder, std::string_view target) {
  // From folder "xl/worksheets/", the target "../media/a.png" becomes "xl/media/a.png", while
  // "/xl/a.xml" ignores the folder and gives "xl/a.xml".
  std::string path = target.starts_with("/") ? std::string(target.substr(1)) : folder + std::string(target);
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece == "..") {
      // At the root there is nothing left to remove, so surplus ".." pieces vanish: "../../x" from
      // "xl/" gives "x".
      if (!kept.empty()) kept.pop_back();
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : kept) out += (out.empty() ? "" : "/") + p;
  return out;
}

struct Relation {
  std::string type, target;
};

class RelationsReader : public XmlHandler {
 public:
  explicit RelationsReader(std::string folder) : folder_(std::move(folder)) {}
  std::map<std::string, Relation> relations;
  void Start(std::string_view name, const char** a) override {
    if (name != "Relationship") return;
    const char* id = Attribute(a, "Id");
    const char* type = Attribute(a, "Type");
    const char* target = Attribute(a, "Target");
    // A relation lacking one of the three attributes is skipped; when an Id repeats, the later one
    // replaces the earlier.
    if (id && type && target) relations[id] = {type, ResolveTarget(folder_, target)};
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}

 private:
  std::string folder_;
};

// The relations of "xl/workbook.xml" lie in "xl/_rels/workbook.xml.rels". An empty part name
// yields "_rels/.rels", the relations of the package itself. A part without such a file has no
// relations, which is not an error.
std::map<std::string, Relation> ReadRelations(Archive& archive, const std::string& part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  std::string rels = folder + "_rels/" + file + ".rels";
  if (!archive.Has(rels)) return {};
  RelationsReader reader(folder);
  ParseXml(archive, rels, reader);
  // A member of a local object is not moved implicitly on return; without std::move the map would
  // be copied.
  return std::move(reader.relations);
}

// Appends the worksheets in document order. It keeps references only, so the relations, limits and
// parts must outlive the parse.
class WorkbookReader : public XmlHandler {
 public:
  WorkbookReader(const std::map<std::string, Relation>& relations, const Limits& limits, WorkbookParts& parts)
      : relations_(relations), limits_(limits), parts_(parts) {}
  void Start(std::string_view name, const char** a) override {
    if (name == "workbookPr") {
      const char* d = Attribute(a, "date1904");
      parts_.date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
    } else if (name == "sheet") {
      const char* sheet_name = Attribute(a, "name");
      const char* id = Attribute(a, "id");
      const char* state = Attribute(a, "state");
      if (!sheet_name || !id) throw PartError{"", "a sheet without a name or relation"};
      auto rel = relations_.find(id);
      // The kind of sheet is known only from its relation, so a dangling id fails the workbook
      // even if the sheet would have been skipped below.
      if (rel == relations_.end()) throw PartError{"", std::string("sheet \"") + sheet_name + "\" names no part"};
      // Chartsheets, dialog and macro sheets hold no cells to read.
      if (!EndsWith(rel->second.type, "/worksheet")) return;
      // Tested after the skip above, so only worksheets count towards the limit.
      if (parts_.sheets.size() >= limits_.sheets) throw PartError{"", "the workbook has more sheets than the limit"};
      std::string_view s = state ? state : "visible";
      parts_.sheets.push_back({sheet_name, s == "hidden" || s == "veryHidden", rel->second.target});
    }
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}

 private:
  const std::map<std::string, Relation>& relations_;
  const Limits& limits_;
  WorkbookParts& parts_;
};

// The shared strings: rich-text runs joined, phonetic runs left out.
class SharedStringsReader : public XmlHandler {
 public:
  SharedStringsReader(const Limits& limits, SharedStrings& out) : limits_(limits), out_(out) {}
  void Start(std::string_view name, const char**) override {
    if (name == "si") {
      if (out_.size() >= limits_.shared_strings) throw PartError{"", "more shared strings than the limit"};
      in_item_ = true;
    } else if (name == "rPh") {
      // A <t> inside <rPh> looks like any other, so the depth counter is what keeps phonetic text
      // out of the item.
      ++phonetic_;
    } else if (name == "t" && in_item_ && phonetic_ == 0) {
      collecting_ = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "si") {
      // Closes the item even when it had no text: cells refer to strings by index, and a missing
      // empty item would shift all later ones. Runs "ab" and "c" were appended back to back, so
      // they end as the single item "abc".
      if (in_item_) out_.EndItem();
      in_item_ = false;
    } else if (name == "rPh" && phonetic_ > 0) {
      --phonetic_;
    } else if (name == "t") {
      collecting_ = false;
    }
  }
  void Text(std::string_view text) override {
    if (collecting_) out_.Append(text);
  }

 private:
  const Limits& limits_;
  SharedStrings& out_;
  bool in_item_ = false, collecting_ = false;
  int phonetic_ = 0;
};

// The number format of each cell style ("cellXfs"), custom codes from "numFmts".
class StylesReader : public XmlHandler {
 public:
  std::map<int, std::string> custom;
  std::vector<int> style_format_ids;
  void Start(std::string_view name, const char** a) override {
    if (name == "numFmt") {
      const char* code = Attribute(a, "formatCode");
      if (code) custom[IntOf(Attribute(a, "numFmtId"), -1)] = code;
    } else if (name == "cellXfs") {
      // <xf> also occurs under "cellStyleXfs", but cells index the "cellXfs" list, so only entries
      // inside it are collected.
      in_cell_styles_ = true;
    } else if (name == "xf" && in_cell_styles_) {
      if (style_format_ids.size() >= 65536) throw PartError{"", "more cell styles than the format allows"};
      // An entry without a readable id still takes its place, as format 0, to keep the indexes
      // aligned.
      style_format_ids.push_back(IntOf(Attribute(a, "numFmtId"), 0));
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") in_cell_styles_ = false;
  }
  void Text(std::string_view) override {}

 private:
  bool in_cell_styles_ = false;
};

// The map is ordered by relation id, so with several matches the lowest id wins, not the first in
// the file. The result may name a member that does not exist; the caller checks.
std::string MainPart(Archive& archive) {
  for (const auto& [id, rel] : ReadRelations(archive, "")) {
    if (EndsWith(rel.type, "/officeDocument")) return rel.target;
  }
  return "xl/workbook.xml";
}

}  // namespace

WorkbookParts ReadWorkbookParts(Archive& archive, const Limits& limits) {
  WorkbookParts parts;
  std::string main = MainPart(archive);
  if (!archive.Has(main)) throw PartError{main, "missing from the archive"};
  // Must be complete before the parse below, which looks up every sheet's id in it.
  std::map<std::string, Relation> relations = ReadRelations(archive, main);
  WorkbookReader workbook(relations, limits, parts);
  ParseXml(archive, main, workbook);

  std::string strings, styles;
  for (const auto& [id, rel] : relations) {
    if (EndsWith(rel.type, "/sharedStrings")) strings = rel.target;
    if (EndsWith(rel.type, "/styles")) styles = rel.target;
  }
  if (!strings.empty() && archive.Has(strings)) {
    SharedStringsReader reader(limits, parts.shared_strings);
    ParseXml(archive, strings, reader);
  }
  if (!styles.empty() && archive.Has(styles)) {
    StylesReader reader;
    ParseXml(archive, styles, reader);
    // Many styles share a format id, so each id is parsed once and its result copied per style:
    // ids 14, 0, 14 make three entries from two parses.
    std::map<int, NumberFormat> compiled;
    for (int id : reader.style_format_ids) {
      auto found = compiled.find(id);
      if (found == compiled.end()) {
        auto code = reader.custom.find(id);
        // A custom code takes precedence over the built-in one for the same id; if the text found
        // is empty, "General" stands in.
        std::string_view text = code != reader.custom.end() ? std::string_view(code->second) : BuiltInFormatCode(id);
        found = compiled.emplace(id, NumberFormat::Parse(text.empty() ? "General" : text)).first;
      }
      parts.style_formats.push_back(found->second);
    }
  }
  return parts;
}

}  // namespace xlsx::detail
