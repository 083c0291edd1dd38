/*
 * Answers a record search in a fixed order: check the filter, restrict it to what the caller may
 * see, take the live conditions out, read the records, then filter and complete them. Query and
 * QueryV2 differ only in the read that Run chooses. Run rewrites the caller's option in place, so
 * its filter, projection, sort and paging can differ afterwards. Point-value and online conditions
 * are applied after the read, and paging moves there with them. The column check stands behind the
 * filter rewrites so that it sees the filter the store will get.
 */
#include "core/table_record/query/search.h"

#include <chrono>
#include <set>
#include <utility>

#include "core/model/face/model_document.h"
#include "core/model/reads.h"
#include "core/permission/face/node_filters.h"
#include "core/role/reads.h"
#include "core/table_record/errors.h"
#include "core/table_record/logic_impl.h"
#include "core/table_record/query/filter_stages.h"
#include "core/table_record/query/live_state_store.h"
#include "core/table_record/query/related_keys.h"
#include "core/table_record/query/result_stage.h"
#include "core/table_record/query/store.h"
#include "core/table_record/rules/global_rules.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/filter_rewrite.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"

namespace table_record::logic {

namespace {

// One more condition the records must meet: {"$or": alternatives} as a conjunct of its
// own, the caller's top-level "$or" moved beside it.
void PlaceAlternatives(json::object& filter, json::array alternatives) {
  // An empty filter gets the group as its only conjunct, {"$and":[{"$or":[...]}]}.
  if (filter.empty()) {
    filter["$and"] = json::array{json::object{{"$or", std::move(alternatives)}}};
  } else {
    util::query::RelateFieldQueryToTableDataQueryOr(filter, alternatives);
  }
}

// The text is written in the process's local zone, so its offset depends on the host.
std::string TimeText(int64_t milli) {
  return util::timex::FormatRFC3339(util::timex::Time(
      util::timex::Instant{std::chrono::milliseconds(milli)}, util::timex::Zone::Local()));
}

int64_t NowMilli() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(util::timex::SystemNow().time_since_epoch()).count();
}

// The JSON key wins over the column name because filters and groupings name fields by their JSON
// form.
std::set<std::string, std::less<>> ColumnsOf(const entity::TableDesc& layout) {
  std::set<std::string, std::less<>> names;
  for (const auto& column : layout.columns) names.insert(column.json_key.empty() ? column.name : column.json_key);
  return names;
}

// "online", "connectTime" and "timeoutTime" of the records whose asset has a state.
void SetOnlineFields(const ctx::Context& c, const std::string& project, const store::LiveState& live,
                     std::vector<json::object>& records) {
  std::vector<json::object> asked;
  std::vector<std::optional<Identity>> ids;
  for (const auto& doc : records) {
    // `ids` keeps one entry per record so that the loop below can pair them by index; `asked` has
    // no gaps.
    ids.push_back(IdentityOf(doc));
    if (ids.back()) asked.push_back(json::object{{"id", ids.back()->asset}, {"tableId", ids.back()->model}});
  }
  std::map<std::string, json::object, std::less<>> states;
  errors::WithCode(codes::kOnlineUnread, [&] {
    for (auto& state : live.Online(c, project, asked)) {
      // Must equal what RecordKey gives for the same model and asset, since that is the key looked
      // up below.
      const std::string key = std::string(state.at("tableId").get_string()) + "|" +
                              util::loose::InterfaceTypeToString(state.at("id"));
      states[key] = std::move(state);
    }
  });
  // Read once, so every record of the answer is judged at the same moment.
  const int64_t now = NowMilli();
  for (size_t i = 0; i < records.size(); ++i) {
    if (!ids[i]) continue;
    auto it = states.find(RecordKey(ids[i]->model, ids[i]->asset_text));
    if (it == states.end()) continue;
    const int64_t connect = it->second.at("connectTime").to_number<int64_t>();
    const int64_t timeout = it->second.at("timeoutTime").to_number<int64_t>();
    json::object& doc = records[i];
    // Zero means no time is known. The field is then erased, so a value already in the record does
    // not show through.
    if (connect != 0) doc["connectTime"] = TimeText(connect); else doc.erase("connectTime");
    if (timeout != 0) doc["timeoutTime"] = TimeText(timeout); else doc.erase("timeoutTime");
    // Uses the same bound as the online condition: a timeout equal to now is online.
    doc["online"] = timeout >= now;
  }
}

}  // namespace

RecordSearch::RecordSearch(SearchDeps deps) : deps_(std::move(deps)) {}

Found RecordSearch::Query(const ctx::Context& c, const std::string& project, const std::string& archive,
                          const std::string& user_id, db::QueryOption& option) const {
  return Run(false, c, project, archive, user_id, option);
}

Found RecordSearch::QueryV2(const ctx::Context& c, const std::string& project, const std::string& archive,
                            const std::string& user_id, db::QueryOption& option) const {
  return Run(true, c, project, archive, user_id, option);
}

Found RecordSearch::Run(bool labels, const ctx::Context& c, const std::string& project, const std::string& archive,
                        const std::string& user_id, db::QueryOption& option) const {
  json::object& filter = option.filter;
  // Runs before any read, so a filter it refuses costs no query.
  CheckListShapes(filter);

  // Every model's features: a search spans them all.
  db::QueryOption features;
  features.project = json::object{{"function", 1}};
  std::vector<entity::Row> model_rows;
  deps_.models->Query(c, project, features, &model_rows);
  // The joined features describe the row form with the columns of every model. The same document
  // goes to RowForm and to the reads, so the columns checked are the columns read.
  const json::object spanned{{"function", model::logic::FeatureUnion(model_rows)}};

  if (!filter.empty()) {
    // Both rewrites run before the permission group is added, so they touch the caller's own
    // conditions only.
    NormaliseKeys(option);
    DropOffInOr(filter);
  }

  // The root user and administrators see every record; anybody else the permitted ones.
  const bool privileged = (!deps_.root_user.empty() && user_id == deps_.root_user) ||
                          deps_.admins->IsAdmin(c, project, user_id);
  // An empty root_user setting matches nobody, so an empty user id does not pass as the root user.
  if (!privileged) {
    const auto permitted = deps_.permissions->GetFilterIDs(c, project, user_id);
    if (permitted.empty()) return {};
    json::object group{{"$or", AssetAlternatives(permitted)}};
    // The permission group must hold as it is written: a form the translator would drop
    // would widen the search.
    if (!db::DroppedForms(deps_.records->db().dialect(), group).empty()) return {};
    // A caller granted a1 and a2 of m1 and the whole of m2 gets
    // {"$or":[{"tableInfo":"m1","tableData":{"$in":["a1","a2"]}},{"tableInfo":"m2"}]} as one more
    // conjunct.
    PlaceAlternatives(filter, std::move(group.at("$or").as_array()));
  }

  // The key's presence decides, not its value: {"focus":0} asks for the marks too.
  bool has_focus = option.project.contains("focus");
  if (!option.project.empty()) option.sort.erase("parent");

  std::vector<std::string> dept_models;
  // Each id makes one related key: the model "org" gives "orgId".
  for (const auto& m : deps_.models->GetDeptTypeTable(c, project)) dept_models.push_back(TextOf(m, "id"));

  Taken taken;
  if (!filter.empty()) {
    taken = Classify(filter, option.project, dept_models);
    // Each focus condition becomes a conjunct of its own, so several must all hold.
    for (const auto& [key, condition] : taken.focus) {
      json::array alternatives;
      for (const auto& a : deps_.live->Focused(c, project, user_id, condition)) {
        alternatives.push_back(json::object{{"tableInfo", a.model}, {"tableData", a.asset}});
      }
      // No asset fits the condition, so no record can match and nothing is read.
      if (alternatives.empty()) return {};
      PlaceAlternatives(filter, std::move(alternatives));
      has_focus = true;
    }
    // False means a lookup that had to hold found nothing.
    if (!ResolveRelated(c, project, dept_models, option, deps_.related.get())) return {};
  }
  // Dropped without a refusal: it is an answered field, not a condition.
  filter.erase("connectTime");

  // Nothing reaches the records that names no column of their row form.
  const auto form = deps_.records->RowForm(project, spanned);
  const auto columns = ColumnsOf(*form);
  CheckConditionColumns(filter, columns);

  Conditions conditions;
  conditions.points = std::move(taken.points);
  conditions.online = taken.online;
  const bool deferred = !conditions.points.empty() || conditions.online.has_value();
  if (!option.group_by.empty()) {
    // These conditions are tested record by record after the read, while grouping happens inside
    // the read.
    if (deferred) util::query::FailFilter("a grouped search cannot apply point-value or online conditions");
    CheckGrouping(option, columns);
    const store::RecordPage page = deps_.records->QueryGroup(c, project, archive, option, spanned);
    // Grouped rows leave here without rules, focus marks, online fields or decoding.
    return Found{page.count, page.records};
  }
  if (deferred) {
    // Checked here because the values are taken out of the option below, and the result stage uses
    // them as iterator offsets.
    if ((option.limit && *option.limit < 0) || (option.skip && *option.skip < 0)) {
      throw errors::New400Response(codes::kSkipPastTotal, "分页时skip字段超过返回结果总量");
    }
    conditions.paging = Paging{option.limit, option.skip};
    // Cleared so that every match is read: filtering a page of 10 afterwards could leave fewer
    // than 10 although more matches follow.
    option.limit.reset();
    option.skip.reset();
  }
  if (privileged) logger::Debugf("query: %+v", json::Marshal(option.ToJson()));

  // Every answered record names its model and asset: the rules, states and marks need them.
  // The read rewrites the projection only: the caller's option keeps the one of the stages.
  json::object projection = option.project;
  store::RecordPage page = labels ? deps_.records->QueryV2(c, project, archive, option, spanned, true)
                                  : deps_.records->Query(c, project, archive, option, spanned, true);
  option.project = std::move(projection);
  // A page beyond the last match still answers the count.
  if (page.records.empty()) return Found{page.count, {}};

  Found found;
  found = errors::WithCode(codes::kResultUnhandled, [&] {
    return HandleQueryResult(c, project, *deps_.live, conditions, std::move(page.records), page.count, NowMilli());
  });

  // The rules and focus marks of the records answered, each read once.
  std::set<std::string, std::less<>> keys;
  // Built from the page and not from all matches, so rules and marks are selected for answered
  // records only.
  std::vector<store::AssetRef> assets;
  for (const auto& doc : found.records) {
    if (auto id = IdentityOf(doc)) {
      keys.insert(RecordKey(id->model, id->asset_text));
      assets.push_back({id->model, id->asset_text});
    }
  }
  const json::array rules =
      deps_.rules && !found.records.empty() ? SelectRules(deps_.rules->Read(c, project), keys) : json::array();

  if (has_focus) {
    std::map<std::string, bool> marks;
    marks = errors::WithCode(codes::kFocusUnread, [&] { return deps_.live->FocusMarks(c, project, user_id, assets); });
    for (auto& doc : found.records) {
      const auto id = IdentityOf(doc);
      // A record without an identity, or whose asset has no mark, answers false.
      auto it = id ? marks.find(RecordKey(id->model, id->asset_text)) : marks.end();
      doc["focus"] = it != marks.end() && it->second;
    }
  }
  SetOnlineFields(c, project, *deps_.live, found.records);
  for (auto& doc : found.records) {
    // The rules are merged into the decoded features, so decoding comes first.
    Decode(doc);
    MergeGlobalRuleMulti(doc, rules);
  }
  return found;
}

}  // namespace table_record::logic
