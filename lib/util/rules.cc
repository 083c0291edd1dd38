/*
 * Checks identifiers, passwords, service lists and data-point lists. Broken password and
 * data-point rules throw errors::Plain with a message; the other checks answer with a bool. The
 * longest path is CheckTags: it decodes and checks the device tags first, which fills the caller's
 * id and name sets, then holds each computed tag against those sets and against the computed tags
 * before it. Start and end times of computed tags go through TagTime, which writes the parsed
 * parts back into the same document.
 */
#include "lib/util/rules.h"

#include <vector>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"
#include "lib/util/char_rules.h"
#include "lib/util/numbers.h"

namespace util::rules {

namespace {

[[noreturn]] void Fail(std::string_view format_text, std::string_view arg) {
  throw errors::Plain(format::Sprintf(format_text, std::string(arg)));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A text member, or "" when missing or of another kind.
std::string_view TextOf(const json::object& o, std::string_view key, bool* is_text = nullptr) {
  const json::value* v = o.if_contains(key);
  bool text = v && v->is_string();
  // Lets a caller tell an empty text from a missing one, since both give an empty view.
  if (is_text) *is_text = text;
  return text ? std::string_view(v->get_string()) : std::string_view();
}

// The device record's tag list: {"tags": [{"id": text, "name": text, ...}]}.
struct DeviceTag {
  std::string id;
  std::string name;
};
// Decodes the whole list before CheckDeviceTags applies a rule, so a member of the wrong kind in
// the last tag is reported ahead of an empty or repeated id in the first. A missing or null list
// gives no tags.
std::vector<DeviceTag> DecodeDeviceTags(const json::object& device_m) {
  std::vector<DeviceTag> out;
  const json::value* tags = device_m.if_contains("tags");
  if (!tags || tags->is_null()) return out;
  auto bad = [](std::string_view why) { Fail("设备配置转换结构体错误: %s", why); };
  if (!tags->is_array()) bad("tags 不是数组");
  for (size_t i = 0; i < tags->get_array().size(); ++i) {
    const json::value& tag = tags->get_array()[i];
    if (tag.is_null()) {
      // A null element becomes a blank tag, which CheckDeviceTags then refuses as empty.
      out.push_back({});
      continue;
    }
    if (!tag.is_object()) bad(format::Sprintf("tags[%d] 不是对象", static_cast<int64_t>(i)));
    DeviceTag t;
    for (const char* key : {"id", "name"}) {
      const json::value* v = tag.get_object().if_contains(key);
      // A missing or null member passes here and is read as empty below; a number such as 5 is
      // refused.
      if (v && !v->is_null() && !v->is_string()) {
        bad(format::Sprintf("tags[%d].%s 不是文本", static_cast<int64_t>(i), key));
      }
    }
    t.id = TextOf(tag.get_object(), "id");
    t.name = TextOf(tag.get_object(), "name");
    out.push_back(std::move(t));
  }
  return out;
}

void CheckDeviceTags(const json::object& device_m, SeenSet& ids, SeenSet& names) {
  for (const auto& tag : DecodeDeviceTags(device_m)) {
    if (tag.id.empty() || tag.name.empty()) throw errors::Plain("数据点标识或名称为空");
    if (HasOnlyNumTagID(tag.id)) Fail("数据点标识[%s]不符合规则，是纯数字", tag.id);
    if (ids.contains(tag.id)) Fail("数据点标识[%s]重复", tag.id);
    if (names.contains(tag.name)) Fail("数据点名称[%s]重复", tag.name);
    // Kept only once the tag has passed; after a throw the sets still hold the tags before it.
    ids.insert(tag.id);
    names.insert(tag.name);
  }
}

}  // namespace

bool HasSpecialCharacterUid(std::string_view data) {
  // The class is negated, so one character outside it breaks the rule. The static is built on the
  // first call and shared by later ones.
  static const detail::CharRule rule(R"([^0-9a-zA-Z!@$():\-_\p{Han}]+)");
  return rule.BrokenBy(data);
}

bool HasSpecialCharacterUidSystemVar(std::string_view data) {
  static const detail::CharRule rule(R"([^0-9a-zA-Z!@$:\-_\p{Han}]+)");
  return rule.BrokenBy(data);
}

bool HasSpecialCharacterTagID(std::string_view data) {
  static const detail::CharRule rule(R"([^0-9a-zA-Z$:\-_\p{Han}]+)");
  return rule.BrokenBy(data);
}

bool HasOnlyNumTagID(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && IsDigit(data[i])) ++i;
  // ".5" and the empty text end here, as a number must begin with a digit.
  if (i == 0) return false;
  if (i < data.size() && data[i] == '.') ++i;
  while (i < data.size() && IsDigit(data[i])) ++i;
  // "3.1.4" stops at its second dot, index 3 of 5, and is no number; "3." is used up and is one.
  return i == data.size();
}

bool HasIllegealSchema(std::string_view data) { return !data.empty() && (data[0] == '_' || data[0] == '$'); }

bool IsEqualObject(const json::value& source, const json::value& target) {
  // Marshalled in its own statement because the operands of == have no fixed order, and the
  // source's failure must come first.
  std::string a = json::Marshal(source);
  return a == json::Marshal(target);
}

int CheckPasswordStrength(std::string_view ps) {
  // Counts bytes, not characters: two Han characters of three UTF-8 bytes each make 6 and pass,
  // then score 0.
  if (ps.size() < 4) throw errors::Plain("密码长度小于4");
  constexpr std::string_view kSymbols = "\\.~!@#$%^&*()+_";
  bool digit = false, lower = false, upper = false, symbol = false;
  for (char c : ps) {
    digit = digit || IsDigit(c);
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
    symbol = symbol || kSymbols.find(c) != std::string_view::npos;
  }
  return int{digit} + int{lower} + int{upper} + int{symbol};
}

bool CheckExistService(const json::object* dependency, std::string_view service_name) {
  if (!dependency || dependency->empty()) return false;
  const json::value* server = dependency->if_contains("server");
  if (!server || !server->is_array()) return false;
  for (const auto& s : server->get_array()) {
    bool is_text = false;
    // An entry without a text name reads as "", so is_text keeps it from matching an empty
    // service_name.
    if (s.is_object() && TextOf(s.get_object(), "name", &is_text) == service_name && is_text) return true;
  }
  return false;
}

bool CheckTags(const json::object& device_m, json::object* computed_m, SeenSet& device_tag_ids,
               SeenSet& device_tag_names, SeenSet& computed_tag_ids, SeenSet& computed_tag_names) {
  // Must run before the computed tags, whose checks look into the sets it fills.
  if (!device_m.empty()) CheckDeviceTags(device_m, device_tag_ids, device_tag_names);
  if (!computed_m) return false;
  json::value* tags = computed_m->if_contains("tags");
  if (!tags || !tags->is_array()) return false;

  bool has_cron_stats_tag = false;
  for (auto& element : tags->get_array()) {
    if (!element.is_object()) throw errors::Plain("数据点格式解析错误");
    json::object& tag = element.get_object();
    // Unlike a device tag, a computed tag with a numeric id is reported as empty.
    std::string id(TextOf(tag, "id"));
    std::string name(TextOf(tag, "name"));
    if (id.empty() || name.empty()) throw errors::Plain("数据点标识或名称为空");
    if (HasOnlyNumTagID(id)) Fail("数据点标识[%s]不符合规则，是纯数字", id);
    if (computed_tag_ids.contains(id)) Fail("计算数据点之间标识[%s]重复", id);
    if (device_tag_ids.contains(id)) Fail("计算数据点与设备数据点标识[%s]重复", id);
    if (computed_tag_names.contains(name)) Fail("数据点之间名称[%s]重复", name);
    if (device_tag_names.contains(name)) Fail("计算数据点与设备数据点名称[%s]重复", name);
    for (const char* key : {"startTime", "endTime"}) {
      json::value* tm = tag.if_contains(key);
      if (tm && tm->is_object()) {
        TagTime(tm->get_object());
        // Set for any time document, even one without "hms" that TagTime leaves alone.
        has_cron_stats_tag = true;
      }
    }
    computed_tag_ids.insert(id);
    computed_tag_names.insert(name);
  }
  return has_cron_stats_tag;
}

void TagTime(json::object& tm) {
  const json::value* hms = tm.if_contains("hms");
  if (!hms || !hms->is_string()) return;
  std::vector<int64_t> parts;
  std::string_view text = hms->get_string();
  size_t start = 0;
  // Runs one step past the end so that the last piece is closed like the others: "8:30" gives "8"
  // at i = 1 and "30" at i = 4.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ':') continue;
    try {
      parts.push_back(number::ParseInt(text.substr(start, i - start)));
    } catch (const std::exception& e) {
      throw errors::Plain(format::Sprintf("时分秒字符串转数字失败:%s", e.what()));
    }
    start = i + 1;
  }
  // Nothing is written until every piece has parsed, so a failure leaves tm as it was. An "hour"
  // already there survives one or two pieces.
  if (parts.size() == 1) {
    tm["second"] = parts[0];
  } else if (parts.size() == 2) {
    tm["minute"] = parts[0];
    tm["second"] = parts[1];
  } else {
    // Splitting yields at least one piece, so three or more arrive here; those past the third are
    // dropped.
    tm["hour"] = parts[0];
    tm["minute"] = parts[1];
    tm["second"] = parts[2];
  }
}

}  // namespace util::rules
