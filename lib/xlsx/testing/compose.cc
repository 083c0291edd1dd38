/*
 * Composes workbook archives for tests, both well-formed ones and ones spoiled on purpose. The
 * Workbook setters only record sheets, strings and styles; Members() then turns them into XML
 * parts, so strings and styles may be set before or after the sheets, and Zip packs a list of
 * parts into an archive in memory. MarkEncrypted and WithCompressionMethod alter the headers of a
 * finished archive and do not convert its data. Callers supply rows and shared strings as raw XML,
 * whereas sheet names and format codes are escaped here. TextWorkbook builds a whole workbook from
 * plain tables of text.
 */
#include "lib/xlsx/testing/compose.h"

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlsx::testing {

std::string Zip(const std::vector<Member>& members, bool stored) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) throw std::runtime_error("zip source");
  // The archive takes over one reference and zip_close gives it up; this second one keeps the
  // buffer alive to be read back below.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip open");
  for (const Member& m : members) {
    // libzip keeps a pointer to the content rather than a copy and reads it in zip_close, so the
    // members must outlive that call.
    zip_source_t* s = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add " + m.name);
    zip_set_file_compression(archive, index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip close");
  zip_source_open(target);
  // The end position gives the archive's size, then the source is rewound to be read from the
  // start.
  zip_source_seek(target, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  std::string out(static_cast<size_t>(size), '\0');
  zip_source_read(target, out.data(), out.size());
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

namespace {

uint32_t Read32(const std::string& s, size_t at) {
  // Uses memcpy because a header may start at any byte, where a direct 32-bit load could be
  // misaligned. The value comes in host byte order, which matches the zip format on little-endian
  // machines.
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

void Write16(std::string& s, size_t at, uint16_t v) { std::memcpy(s.data() + at, &v, 2); }

uint16_t Read16(const std::string& s, size_t at) {
  uint16_t v;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

// Every local header (flags at 6, method at 8) and central header (flags at 8, method at 10).
template <typename F>
std::string PatchHeaders(std::string zip, F&& patch) {
  // Steps byte by byte, as headers have no alignment. Writing the bound as i + 4 also keeps an
  // archive shorter than four bytes out of the loop, where size() - 4 would wrap around.
  for (size_t i = 0; i + 4 <= zip.size(); ++i) {
    uint32_t signature = Read32(zip, i);
    if (signature == 0x04034b50) patch(zip, i + 6, i + 8);
    else if (signature == 0x02014b50) patch(zip, i + 8, i + 10);
  }
  return zip;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string ColumnName(size_t column) {
  std::string name;
  // Letters are base 26 without a zero digit, hence the c - 1. For column 27, c is 28 and 27 % 26
  // gives B; then c becomes 27 / 26 = 1, which puts A in front: AB.
  for (size_t c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace

std::string MarkEncrypted(std::string zip) {
  // Bit 0 of the flags marks a member as encrypted; the other bits are kept.
  return PatchHeaders(std::move(zip), [](std::string& z, size_t flags, size_t) { Write16(z, flags, Read16(z, flags) | 1); });
}

std::string WithCompressionMethod(std::string zip, int method) {
  return PatchHeaders(std::move(zip), [method](std::string& z, size_t, size_t at) { Write16(z, at, static_cast<uint16_t>(method)); });
}

std::string CellXml(const std::string& ref, const std::string& type, const std::string& inner, int style) {
  std::string out = "<c";
  if (!ref.empty()) out += " r=\"" + ref + "\"";
  if (!type.empty()) out += " t=\"" + type + "\"";
  if (style >= 0) out += " s=\"" + std::to_string(style) + "\"";
  return out + ">" + inner + "</c>";
}

Workbook& Workbook::Sheet(std::string name, std::string rows, std::string state, std::string tail) {
  sheets_.push_back({std::move(name), std::move(rows), std::move(state), std::move(tail), false});
  return *this;
}

Workbook& Workbook::Chartsheet(std::string name) {
  sheets_.push_back({std::move(name), "", "", "", true});
  return *this;
}

Workbook& Workbook::SharedStrings(std::vector<std::string> items) {
  strings_ = std::move(items);
  // Set even for an empty list, so the part is then still written.
  has_strings_ = true;
  return *this;
}

Workbook& Workbook::Styles(std::vector<std::pair<int, std::string>> custom, std::vector<int> style_format_ids) {
  custom_ = std::move(custom);
  styles_ = std::move(style_format_ids);
  has_styles_ = true;
  return *this;
}

Workbook& Workbook::Date1904() {
  date1904_ = true;
  return *this;
}

std::vector<Member> Workbook::Members() const {
  std::vector<Member> m;
  m.push_back({"_rels/.rels", std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                          "<Relationship Id=\"rId1\" Type=\"") + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string book = std::string("<?xml version=\"1.0\"?><x:workbook xmlns:x=\"") + kMain + "\" xmlns:r=\"" + kRel + "\">";
  if (date1904_) book += "<x:workbookPr date1904=\"1\"/>";
  book += "<x:sheets>";
  for (size_t i = 0; i < sheets_.size(); ++i) {
    const SheetPart& s = sheets_[i];
    // One number serves as relation id, sheet id and file number, counting chartsheets too: a
    // worksheet after one worksheet and one chartsheet is rId3 in worksheets/sheet3.xml.
    std::string id = "rId" + std::to_string(i + 1);
    std::string kind = s.chart ? "chartsheet" : "worksheet";
    std::string file = (s.chart ? "chartsheets/sheet" : "worksheets/sheet") + std::to_string(i + 1) + ".xml";
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/" + kind + "\" Target=\"" + file + "\"/>";
    book += "<x:sheet name=\"" + Escaped(s.name) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"";
    if (!s.state.empty()) book += " state=\"" + s.state + "\"";
    book += "/>";
    if (s.chart) {
      m.push_back({"xl/" + file, std::string("<?xml version=\"1.0\"?><chartsheet xmlns=\"") + kMain + "\"/>"});
    } else {
      m.push_back({"xl/" + file, std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMain + "\"><sheetData>" + s.rows +
                                     "</sheetData>" + s.tail + "</worksheet>"});
    }
  }
  book += "</x:sheets></x:workbook>";
  if (has_strings_) {
    // An absolute target, while the styles below use one relative to xl/: a reader has to resolve
    // both forms.
    rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRel + "/sharedStrings\" Target=\"/xl/sharedStrings.xml\"/>";
    std::string sst = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain + "\">";
    for (const std::string& item : strings_) sst += "<si>" + item + "</si>";
    m.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
  }
  if (has_styles_) {
    rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRel + "/styles\" Target=\"styles.xml\"/>";
    std::string st = std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kMain + "\"><numFmts>";
    for (const auto& [id, code] : custom_) st += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + Escaped(code) + "\"/>";
    // A cell's s attribute indexes cellXfs, so the entry in cellStyleXfs does not shift the style
    // numbers.
    st += "</numFmts><cellStyleXfs><xf numFmtId=\"0\"/></cellStyleXfs><cellXfs>";
    for (int id : styles_) st += "<xf numFmtId=\"" + std::to_string(id) + "\" xfId=\"0\"/>";
    m.push_back({"xl/styles.xml", st + "</cellXfs></styleSheet>"});
  }
  m.push_back({"xl/workbook.xml", book});
  m.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  return m;
}

void Workbook::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out << Build();
}

std::string TextWorkbook(const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets) {
  Workbook book;
  std::vector<std::string> strings;
  for (const auto& [name, rows] : sheets) {
    std::string xml;
    for (size_t r = 0; r < rows.size(); ++r) {
      xml += "<row r=\"" + std::to_string(r + 1) + "\">";
      for (size_t c = 0; c < rows[r].size(); ++c) {
        // An empty text writes no cell; the later ones keep their columns, as each reference is
        // built from c.
        if (rows[r][c].empty()) continue;
        strings.push_back("<t xml:space=\"preserve\">" + Escaped(rows[r][c]) + "</t>");
        // Each text gets a new entry, equal ones included, and its index is the one just pushed.
        // The list runs on across sheets, so it is handed over only after the last.
        xml += CellXml(ColumnName(c) + std::to_string(r + 1), "s", "<v>" + std::to_string(strings.size() - 1) + "</v>");
      }
      xml += "</row>";
    }
    book.Sheet(name, xml);
  }
  book.SharedStrings(std::move(strings));
  return book.Build();
}

}  // namespace xlsx::testing
