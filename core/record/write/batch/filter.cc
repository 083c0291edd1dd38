// The selection of the batch writes: the filter's key moves and time texts, at the top
// level and one level into "$and" and "$or" lists.
#include "core/record/write/batch/filter.h"
#include "core/record/write/models/features.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace record::write::logic {

namespace logic_batch_filter_detail {

// A time text as the filter's local time text; none when it does not parse.
std::optional<std::string> FilterTime(std::string_view text) {
  try {
    auto t = util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
    return util::timex::Format(*t, util::timex::Layout(util::timex::kDateTimeLayout));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Each text member of an operator document, or the text itself, as a filter time.
void TimesIn(json::value& v) {
  if (v.is_string()) {
    if (auto t = FilterTime(v.get_string())) v = *t;
  } else if (v.is_object()) {
    for (auto& [k, member] : v.get_object()) {
      if (!member.is_string()) continue;
      if (auto t = FilterTime(member.get_string())) member = *t;
    }
  }
}

bool IsTimeColumn(const std::map<std::string, json::object>& columns, std::string_view key) {
  auto it = columns.find(std::string(key));
  return it != columns.end() && !TextIn(it->second, "format").empty();
}

// A text, or an operator document, moves under its new key; other values stay.
bool Moves(const json::value& v) {
  if (v.is_string()) return true;
  if (!v.is_object()) return false;
  for (const auto& [k, member] : v.get_object()) {
    if (std::string_view(k).find('$') != std::string_view::npos) return true;
  }
  return false;
}

// "creatorId" is a condition on "creator", "deptId" one on "dept": the key without its
// first "Id"; empty for keys that do not end in "Id".
std::string WithoutId(std::string_view key) {
  if (key.size() <= 2 || !key.ends_with("Id")) return {};
  std::string out(key);
  out.erase(out.find("Id"), 2);
  return out;
}

// The moves and time texts of one condition document; `top` adds the "_id" move and the
// standard time keys, `inner_or` the lists under keys holding "$or" (one level only).
json::object Rewritten(const json::object& filter, const std::map<std::string, json::object>& columns, bool top,
                       bool inner_or) {
  json::object out;
  for (const auto& [key, value] : filter) {
    std::string k(key);
    json::value v = value;
    if (top && k == "$and" && v.is_array()) {
      for (auto& e : v.get_array()) {
        if (e.is_object()) e = Rewritten(e.get_object(), columns, false, true);
      }
    } else if (top && k == "$or" && v.is_array()) {
      for (auto& e : v.get_array()) {
        if (e.is_object()) e = Rewritten(e.get_object(), columns, false, false);
      }
    } else if (inner_or && k.find("$or") != std::string::npos && v.is_array()) {
      for (auto& e : v.get_array()) {
        if (e.is_object()) e = Rewritten(e.get_object(), columns, false, false);
      }
    } else {
      if (top && (k == "createTime" || k == "modifyTime" || k == "createTime_default") && v.is_object()) TimesIn(v);
      if (IsTimeColumn(columns, k)) TimesIn(v);
      if (top && k == "_id") {
        k = "id";
      } else if (std::string moved = WithoutId(k); !moved.empty() && Moves(v)) {
        k = std::move(moved);
      }
    }
    out[k] = std::move(v);
  }
  return out;
}

}  // namespace logic_batch_filter_detail

using namespace logic_batch_filter_detail;

void RewriteBatchFilter(db::QueryOption& option, const std::map<std::string, json::object>& columns) {
  if (!option.filter.empty()) option.filter = Rewritten(option.filter, columns, true, false);
}

}  // namespace record::write::logic
