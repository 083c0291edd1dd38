/*
 * Turns a log entry into the texts of an export row, with separate functions for the time,
 * content, object and difference cells. They share no changing state and can be called in any
 * order. Nested members that are absent or of the wrong type count as missing, and the content and
 * object cells fall back to "空", so those two are never empty.
 */
#include "core/oplog/entries/export_cells.h"

#include <array>
#include <set>

namespace oplog::logic {

namespace {

// The pointer refers into `doc` and is valid only while that document lives unchanged.
const json::object* ObjectAt(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// The text member of a nested document; none when the document or the text is absent.
std::optional<std::string> TextIn(const json::object& doc, std::string_view object, std::string_view key) {
  const json::object* o = ObjectAt(doc, object);
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string NonEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

// The Unicode white space a trim removes, as UTF-8.
constexpr std::array<std::string_view, 25> kSpaces = {
    " ",        "\t",       "\n",       "\v",       "\f",       "\r",       "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Gives the length in bytes of the space starting at `at`, or 0 if there is none. `at` must not
// exceed the text's size, since substr throws beyond it.
size_t SpaceAt(std::string_view s, size_t at) {
  for (std::string_view sp : kSpaces) {
    if (s.substr(at, sp.size()) == sp) return sp.size();
  }
  return 0;
}

// The size is compared first because the unsigned subtraction would wrap around on a text shorter
// than the space.
size_t SpaceEndingAt(std::string_view s, size_t end) {
  for (std::string_view sp : kSpaces) {
    if (end >= sp.size() && s.substr(end - sp.size(), sp.size()) == sp) return sp.size();
  }
  return 0;
}

}  // namespace

const std::vector<std::string>& ExportTitles() {
  static const std::vector<std::string> titles = {"操作时间", "操作人", "操作类型", "操作IP", "内容", "操作对象", "操作内容"};
  return titles;
}

// Checks the form only, not the ranges, and drops fraction and zone without converting:
// "2001-02-03T04:05:06.7+08:00" gives "2001-02-03 04:05:06".
std::optional<std::string> ExportTime(std::string_view text) {
  // yyyy-mm-ddThh:mm:ss, an optional fraction, then Z or an offset ±hh:mm.
  const auto digits = [&](size_t at, size_t n) {
    // Positions past the end answer false, here and in `is`, so short texts need no check of their
    // own.
    if (at + n > text.size()) return false;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  const auto is = [&](size_t at, char ch) { return at < text.size() && text[at] == ch; };
  if (!digits(0, 4) || !is(4, '-') || !digits(5, 2) || !is(7, '-') || !digits(8, 2) || !is(10, 'T') ||
      !digits(11, 2) || !is(13, ':') || !digits(14, 2) || !is(16, ':') || !digits(17, 2)) {
    return std::nullopt;
  }
  // The fixed part up to the seconds is 19 characters long, so a fraction or the zone starts here.
  size_t at = 19;
  if (is(at, '.')) {
    const size_t start = ++at;
    while (digits(at, 1)) ++at;
    // A point without digits after it is refused.
    if (at == start) return std::nullopt;
  }
  const bool zone = (is(at, 'Z') && at + 1 == text.size()) ||
                    ((is(at, '+') || is(at, '-')) && digits(at + 1, 2) && is(at + 3, ':') && digits(at + 4, 2) &&
                     at + 6 == text.size());
  if (!zone) return std::nullopt;
  return std::string(text.substr(0, 10)) + " " + std::string(text.substr(11, 8));
}

// The first text that is not empty wins, in the order listed. With
// {"data":{"name":""},"table":{"title":"pumps"}} the empty name is passed over and the result is
// "pumps".
std::string ExportContent(const json::object& entry) {
  for (const auto& [object, key] : {std::pair{"data", "name"}, {"oldData", "name"}, {"tableData", "name"},
                                    {"table", "title"}, {"dashboard", "name"}, {"ext", "name"}}) {
    std::string text = NonEmpty(TextIn(entry, object, key));
    if (!text.empty()) return text;
  }
  return "空";
}

std::string ExportObject(const json::object& entry, std::string start) {
  static const std::set<std::string, std::less<>> tables = {"表增加", "表修改", "表删除"};
  static const std::set<std::string, std::less<>> events = {"事件增加", "事件修改", "事件删除"};
  static const std::set<std::string, std::less<>> records = {"表记录增加", "表记录修改", "表记录删除"};
  static const std::set<std::string, std::less<>> dashboards = {
      "分享画面",     "新增表画面",   "编辑表画面",   "删除表画面",   "新增普通画面", "新增模型画面", "新增资产画面",
      "编辑普通画面", "编辑模型画面", "编辑资产画面", "删除普通画面", "删除模型画面", "删除资产画面"};
  const json::value* type_value = entry.if_contains("type");
  const std::string_view type = type_value && type_value->is_string() ? std::string_view(type_value->get_string()) : "";
  std::string out = std::move(start);
  // Replaces `out` whenever the object exists, even by an empty text if the member is missing,
  // which lets the fallbacks below run. Without the object, `start` is kept.
  const auto take = [&](std::string_view object, std::string_view key) {
    if (const json::object* o = ObjectAt(entry, object)) {
      const json::value* v = o->if_contains(key);
      out = v && v->is_string() ? std::string(v->get_string()) : std::string();
    }
  };
  if (tables.count(type)) take("table", "title");
  if (events.count(type)) take("event", "name");
  if (dashboards.count(type)) take("dashboard", "name");
  if (records.count(type)) {
    // Unlike `take`, this keeps `start` when "ext" is there but has no text under "name".
    if (auto name = TextIn(entry, "ext", "name")) out = *name;
  }
  if (out.empty()) out = NonEmpty(TextIn(entry, "data", "name"));
  if (out.empty()) out = NonEmpty(TextIn(entry, "oldData", "name"));
  return out.empty() ? "空" : out;
}

std::string ExportDiff(std::string_view diff) {
  // Markup out: from each "<" to the next ">" that follows at least one character.
  std::string text;
  text.reserve(diff.size());
  for (size_t at = 0; at < diff.size();) {
    // The search begins two characters on, so "<>" does not close itself: "a<>b>c" becomes "ac". A
    // "<" that is never closed stays as text.
    const size_t close = diff[at] == '<' && at + 2 <= diff.size() ? diff.find('>', at + 2) : std::string_view::npos;
    if (close == std::string_view::npos) {
      text += diff[at++];
    } else {
      at = close + 1;
    }
  }
  size_t begin = 0, end = text.size();
  // Trims whole UTF-8 characters, moving on by the length of the space found.
  while (begin < end) {
    const size_t n = SpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const size_t n = SpaceEndingAt(text, end);
    if (n == 0) break;
    end -= n;
  }
  text = text.substr(begin, end - begin);
  std::string out;
  // No-break spaces at the ends went with the trim, so only inner ones become plain spaces. In
  // UTF-8 the byte C2 only ever starts a character, so the pair cannot match across two others.
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 2, "\xC2\xA0") == 0) {
      out += ' ';
      at += 2;
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace oplog::logic
