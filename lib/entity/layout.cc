/*
 * Collects a table's columns and hands out its description once the names are known to be usable.
 * Add derives an upper-case member name from each column name and checks nothing; Build does the
 * checking, throws LayoutError at the first column that breaks a rule, and otherwise returns a
 * copy. The UTF-8 helpers let case conversion and length limits work on characters instead of
 * bytes.
 */
#include "lib/entity/layout.h"

#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <set>

#include "lib/util/char_rules.h"

namespace entity {

namespace layout_detail {

// Decodes one UTF-8 sequence at text[i]; advances i. Invalid bytes come back as themselves.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  auto c = static_cast<unsigned char>(text[i]);
  // The leading bits of the first byte give the length: 0xE6 >> 4 is 0xE, so three bytes. A stray
  // continuation byte gives 0 and is consumed alone, so callers' loops still advance.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) {
    ++i;
    return c;
  }
  // The mask drops the length bits. For E6 B3 B5 it leaves 6, then the loop gives 0x1B3 and
  // 0x6CF5.
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += n;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t CodePoints(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    NextCodePoint(text, i);
    ++n;
  }
  return n;
}

}  // namespace layout_detail

using namespace layout_detail;

std::string MemberName(std::string_view column) {
  // The process locale stays "C"; the Unicode case tables come from a locale of our own.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(column.size());
  // Bytes that are not UTF-8 are copied as they are; AppendUtf8 would turn a lone 0xFF into the
  // two bytes C3 BF.
  if (!util::detail::IsValidUtf8(column)) {
    for (char ch : column) {
      if (ch != '-') out.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
    }
    return out;
  }
  for (size_t i = 0; i < column.size();) {
    char32_t cp = NextCodePoint(column, i);
    if (cp == '-') continue;
    if (cp < 0x80) {
      if (cp >= 'a' && cp <= 'z') cp = cp - 'a' + 'A';
    } else if (kUtf8 != static_cast<locale_t>(nullptr)) {
      // Without the locale, letters outside ASCII keep their case.
      cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), kUtf8));
    }
    AppendUtf8(out, cp);
  }
  return out;
}

LayoutBuilder& LayoutBuilder::Add(Column c) {
  // A column without its own document key uses its name.
  if (c.json_key.empty()) c.json_key = c.name;
  c.member = MemberName(c.name);
  desc_.columns.push_back(std::move(c));
  return *this;
}

ColumnType LayoutBuilder::TypeOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::kInt: return ColumnType::kInt64;
    case ValueKind::kFloat: return ColumnType::kDouble;
    case ValueKind::kBool: return ColumnType::kBool;
    case ValueKind::kOptTime:
    case ValueKind::kTime: return ColumnType::kTime;
    case ValueKind::kBytes: return ColumnType::kBytes;
    // Mapped only to complete the switch: Build refuses a column of this kind.
    case ValueKind::kNone:
    case ValueKind::kText:
    case ValueKind::kJsonText:
    case ValueKind::kJsonObject: return ColumnType::kText;
  }
  return ColumnType::kText;
}

TableDesc LayoutBuilder::Build(IdentifierLimit limit) const {
  // A letter first, then letters of any script, decimal digits and "_".
  static const re2::RE2 kMemberName(R"(\p{L}[\p{L}\p{Nd}_]*)");
  // The views point into desc_, which stays unchanged while Build runs.
  std::set<std::string_view> seen;
  for (const auto& c : desc_.columns) {
    if (c.value_kind == ValueKind::kNone) throw LayoutError("member " + c.member + " has no value kind");
    if (!re2::RE2::FullMatch(c.member, kMemberName)) {
      throw LayoutError("member name " + c.member + " of column " + c.name + " is not an identifier");
    }
    // Different columns can collide: "user-id" and "userId" both become USERID.
    if (!seen.insert(c.member).second) throw LayoutError("duplicate member " + c.member);
    // A limit of 0 means none. "泵站" counts as 6 bytes but 2 characters.
    if ((limit.bytes > 0 && c.name.size() > limit.bytes) ||
        (limit.chars > 0 && CodePoints(c.name) > limit.chars)) {
      throw LayoutError("column name " + c.name + " is longer than the database keeps");
    }
  }
  return desc_;
}

}  // namespace entity
