// Warning filters: the user's node filter narrowed by the warning groups assigned to him.
#include <algorithm>
#include <map>
#include <set>

#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/permission/store/store.h"
#include "core/setting/reads.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace permission::logic {

using namespace detail;

namespace {

// Orders loose ids by JSON type first, then by value, so that 7 and "7" stay apart.
struct IdLess {
  bool operator()(const json::value& a, const json::value& b) const {
    if (a.kind() != b.kind()) return a.kind() < b.kind();
    // Within one kind the JSON texts are compared, so 10 sorts before 9. That is enough for the
    // set, because the order of the ids is kept in a separate array.
    return json::Marshal(a) < json::Marshal(b);
  }
};

}  // namespace

namespace detail {

// Joins the user's groups to the project's groups by id and gathers the settings of the matching
// ones into a single filter.
NodeFilter WarningNodeFilter(const json::value* user_groups, const json::value* groups, bool* matched) {
  NodeFilter out;
  *matched = false;
  if (user_groups == nullptr || !user_groups->is_array() || groups == nullptr || !groups->is_array()) return out;
  for (const auto& mine : user_groups->get_array()) {
    if (!mine.is_object()) continue;
    const json::value* id = mine.get_object().if_contains("id");
    if (id == nullptr || !id->is_string()) continue;
    for (const auto& group : groups->get_array()) {
      if (!group.is_object() || TextOf(group.get_object().if_contains("id")) != id->get_string()) continue;
      *matched = true;
      // The match is recorded whatever the settings yield. If they add no entry,
      // GetWarningFilterIDsOld merges with an empty warning filter and the user gets nothing, not
      // his full filter.
      AnalyzeFilterDataSetting(group.get_object().if_contains("tableSetting"),
                               group.get_object().if_contains("tableDataSetting"), &out);
    }
  }
  return out;
}

// The warning groups of the project's settings ("warning" "warningfilter").
json::value WarningGroups(const setting::store::SettingRows& settings, const ctx::Context& c, const std::string& project) {
  const std::vector<json::object> rows = settings.Query(c, project);
  // Null is no error here: WarningNodeFilter finds no list in it and reports no match, so the
  // user's filter stays as it is.
  if (rows.empty()) return nullptr;
  const json::object view = entity::SettingToStruct(rows.front());
  const json::value* warning = view.if_contains("warning");
  if (warning == nullptr || !warning->is_object()) return nullptr;
  const json::value* groups = warning->get_object().if_contains("warningfilter");
  // Returned as a copy, since the pointer leads into the local view.
  return groups == nullptr ? json::value() : *groups;
}

}  // namespace detail

// Indexes the user's entries by model, then walks the warning entries, so the result follows the
// warning filter's order and repeats a model named twice there.
NodeFilter TableData::mergeWarningAndTableDataFilter(const NodeFilter& user, const NodeFilter& warning) {
  struct Indexed {
    bool all = false;
    json::array ids;  // in order, each once
    std::set<json::value, IdLess> set;
  };
  std::map<std::string, Indexed> index;
  for (const auto& u : user) {
    auto [it, first] = index.try_emplace(u.table_id);
    Indexed& x = it->second;
    if (first) x.all = u.all;
    // The first entry of a model decides whether it is whole. Data [1] followed by a whole entry
    // stays [1], while [1] followed by [2] becomes [1,2].
    if (!first && (x.all || u.all)) continue;
    for (const auto& id : u.data) {
      if (x.set.insert(id).second) x.ids.push_back(id);
    }
  }
  NodeFilter out;
  for (const auto& w : warning) {
    auto it = index.find(w.table_id);
    if (it == index.end()) continue;
    const Indexed& x = it->second;
    FilterTableAndData e{w.table_id, {}, false};
    if (w.all && x.all) {
      e = w;
    } else if (w.all) {
      e.data = x.ids;
    } else {
      // User ids [1,2] and warning ids [2,3] leave [2]. Without a common id the entry is still
      // added, with no data and not whole.
      for (const auto& id : w.data) {
        if (x.all || x.set.count(id) > 0) AppendOnce(e.data, id);
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

NodeFilter TableDataImpl::GetWarningFilterIDs(const ctx::Context& c, const std::string& project,
                                          const std::string& user_id) const {
  json::object info;
  info = errors::WithAnswer(400, 120210028, [&] { return deps_.login_cache->GetLogin(c, project, user_id); });
  // An empty login document means the filter has to be computed from the stored settings and user.
  if (info.empty()) return GetWarningFilterIDsOld(c, project, user_id);
  return NodeFilterAt(info, "warnFilter");
}

NodeFilter TableDataImpl::GetWarningFilterIDsOld(const ctx::Context& c, const std::string& project,
                                             const std::string& user_id) const {
  const json::value groups = WarningGroups(*deps_.settings, c, project);
  Storage storage = StoragePath(c, project, user_id, true);
  bool matched = false;
  NodeFilter warning = WarningNodeFilter(storage.user.if_contains("warningFilter"), &groups, &matched);
  return matched ? mergeWarningAndTableDataFilter(storage.filter, warning) : storage.filter;
}

}  // namespace permission::logic
