/*
 * Narrows the records a query has read by conditions on live state, then cuts the requested page
 * from what is left. HandleQueryResult runs the point-value filter first and gives its survivors
 * to the online filter, so the second asks about fewer assets. Both filters turn records into
 * identities through IdentityOf, ask the live store about the whole batch in one call, drop
 * records without an identity and keep the incoming order. With no condition given, the records
 * and the caller's count pass through untouched.
 */
#include "core/table_record/query/result_stage.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <stdexcept>
#include <set>
#include <string_view>
#include <utility>

#include "core/table_record/errors.h"
#include "core/table_record/query/live_state_store.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"

namespace table_record::logic {

namespace {

// Gives "m1|a1" for asset a1 of model m1. ByOnline builds the same text from each returned state,
// so the two forms must change together.
std::string Key(const Identity& id) { return id.model + "|" + id.asset_text; }

// The data point's current value as a number; none when missing, not JSON or no number.
std::optional<double> PointValue(const std::optional<std::string>& stored, std::string_view point) {
  if (!stored || stored->empty()) {
    logger::Debugf("redis查询结果未包含数据点 %s 的数据", point);
    return std::nullopt;
  }
  json::value v;
  try {
    v = json::Parse(*stored);
  } catch (const std::exception& e) {
    logger::Errorf("Redis批量查询中查询条件为%+v的查询结果解序列化失败:%s", point, e.what());
    return std::nullopt;
  }
  if (!v.is_object()) {
    logger::Errorf("Redis批量查询中查询条件为%+v的查询结果解序列化失败:%s", point, "not an object");
    return std::nullopt;
  }
  try {
    // A throw here becomes none, so one unreadable value excludes its own asset instead of failing
    // the whole search.
    return util::number::GetFloat64NumberFromMongoDB(v.get_object(), "value");
  } catch (const std::exception& e) {
    logger::Errorf("Redis批量查询中查询条件为%+v的查询结果不是数字:%s", point, e.what());
    return std::nullopt;
  }
}

// Whether the asset's stored values meet every condition, in the conditions' order.
bool MeetsPoints(const json::object& points, const store::LiveState::FieldTexts& texts) {
  // Walks `texts` in step with `points`: ByPoints lists the fields from the same object in the
  // same order, so texts[0] belongs to the first point.
  size_t field = 0;
  for (const auto& [point, condition] : points) {
    const std::optional<double> value = PointValue(texts[field++], point);
    // An asset without a usable value fails the condition whatever the operator is.
    if (!value) return false;
    // Conditions after the first unmet one are not evaluated, so a bad operand is reported only
    // when some asset gets as far as it.
    if (!errors::WithCode(codes::kLiveConditionFailed, [&] {
          return util::tagvalue::AnalyzeRealValueByLogicRelation(condition.get_object(), *value);
        })) {
      return false;
    }
  }
  return true;
}

// Each asset is read and tested once, however many records name it.
std::vector<json::object> ByPoints(const ctx::Context& c, const std::string& project, const store::LiveState& live,
                                   const json::object& points, std::vector<json::object> records) {
  std::vector<std::string> fields;
  for (const auto& [point, condition] : points) fields.emplace_back(point);
  std::vector<store::AssetRef> assets;
  std::unordered_map<std::string, size_t> read_of;  // asset key -> position of its read
  read_of.reserve(records.size());
  // SIZE_MAX marks a record without an identity. Records naming a1, a2 and a1 again give two reads
  // and the positions 0, 1, 0.
  std::vector<size_t> read_at(records.size(), SIZE_MAX);  // per record: its asset's read
  for (size_t i = 0; i < records.size(); ++i) {
    std::optional<Identity> id = IdentityOf(records[i]);
    if (!id) continue;
    auto [it, added] = read_of.emplace(Key(*id), assets.size());
    // The key was built before the strings are moved out, and `id` is not read again after this.
    if (added) assets.push_back({std::move(id->model), std::move(id->asset_text)});
    read_at[i] = it->second;
  }
  // Comes before the shape check below, so a malformed condition over no testable records is not
  // refused.
  if (assets.empty()) return {};
  for (const auto& [point, condition] : points) {
    // MeetsPoints takes each condition as an object, so this has to be settled before the live
    // read starts calling it.
    if (!condition.is_object()) throw errors::New400Response(codes::kBadLiveCondition, "实时数据筛选用的逻辑对象类型错误");
  }
  // Starts at 0, so an asset the read never reports counts as not meeting the conditions.
  std::vector<char> meets(assets.size(), 0);
  live.Values(c, project, assets, fields,
              [&](size_t asset, const store::LiveState::FieldTexts& texts) { meets[asset] = MeetsPoints(points, texts); });
  std::vector<json::object> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    if (read_at[i] != SIZE_MAX && meets[read_at[i]]) kept.push_back(std::move(records[i]));
  }
  return kept;
}

// Keeps the records whose asset's state agrees with `online`. `ids` has one entry per record while
// `asked` leaves out those without an identity, so states are matched by key and not by position.
std::vector<json::object> ByOnline(const ctx::Context& c, const std::string& project, const store::LiveState& live,
                                   bool online, int64_t now_milli, std::vector<json::object> records) {
  std::vector<json::object> asked;
  std::vector<std::optional<Identity>> ids;
  for (const auto& doc : records) {
    ids.push_back(IdentityOf(doc));
    if (ids.back()) asked.push_back(json::object{{"id", ids.back()->asset}, {"tableId", ids.back()->model}});
  }
  std::map<std::string, int64_t> timeout_of;
  // Covers the conversion of the fields as well as the read, so a state with a missing or mistyped
  // field also answers kOnlineUnread.
  errors::WithCode(codes::kOnlineUnread, [&] {
    for (const auto& state : live.Online(c, project, asked)) {
      const std::string key = std::string(state.at("tableId").get_string()) + "|" +
                              util::loose::InterfaceTypeToString(state.at("id"));
      timeout_of[key] = state.at("timeoutTime").to_number<int64_t>();
    }
  });
  std::vector<json::object> kept;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!ids[i]) continue;
    auto it = timeout_of.find(Key(*ids[i]));
    if (it == timeout_of.end()) continue;  // no known state: neither online nor offline
    // The timeout itself still counts as online: with now at 1000, a timeout of 1000 is online and
    // 999 is offline.
    if ((it->second >= now_milli) == online) kept.push_back(std::move(records[i]));
  }
  return kept;
}

}  // namespace

std::optional<Identity> IdentityOf(const json::object& doc) {
  const json::value* info = doc.if_contains("tableInfo");
  if (!info || info->is_null()) return std::nullopt;
  Identity id;
  if (info->is_string()) {
    id.model = std::string(info->get_string());
  } else if (info->is_object()) {
    const json::value* v = info->get_object().if_contains("id");
    if (!v || !v->is_string()) throw errors::New400Response(codes::kNoModelInResult, "返回结果中不存在表ID字段");
    id.model = std::string(v->get_string());
  }
  // Without "tableData" the identity is still returned, with a null asset.
  if (const json::value* data = doc.if_contains("tableData"); data && !data->is_null()) {
    if (data->is_object()) {
      const json::value* v = data->get_object().if_contains("id");
      if (!v || !v->is_string()) throw errors::New400Response(codes::kNoAssetInResult, "返回结果中不存在表记录ID字段");
      id.asset = *v;
    } else {
      id.asset = *data;
    }
  }
  id.asset_text = util::loose::InterfaceTypeToString(id.asset);
  return id;
}

Found HandleQueryResult(const ctx::Context& c, const std::string& project, const store::LiveState& live,
                        const Conditions& conditions, std::vector<json::object> records, int64_t count,
                        int64_t now_milli) {
  if (conditions.points.empty() && !conditions.online) return Found{count, std::move(records)};
  if (!conditions.points.empty()) records = ByPoints(c, project, live, conditions.points, std::move(records));
  if (conditions.online) records = ByOnline(c, project, live, *conditions.online, now_milli, std::move(records));
  // Taken before the page is cut, so the answered count is the total left and not the page size.
  const int64_t left = static_cast<int64_t>(records.size());
  // Paging with neither field set leaves all the records in the answer.
  if (conditions.paging && (conditions.paging->limit || conditions.paging->skip)) {
    const int64_t skip = conditions.paging->skip.value_or(0);
    // A skip alone is refused; a limit alone starts at the first record.
    if (!conditions.paging->limit) {
      throw errors::Wrap400Err(std::make_exception_ptr(std::invalid_argument("该字段值为空")), codes::kBlankPagingValue);
    }
    // A skip equal to the total is allowed and gives an empty page: with 25 left, 25 passes and 26
    // is refused.
    if (skip > left) throw errors::New400Response(codes::kSkipPastTotal, "分页时skip字段超过返回结果总量");
    // Comparing the limit with what remains avoids adding a huge limit to the skip, which could
    // overflow. With 25 left, skip 20 and limit 10, five remain, so the end is 25. Both values
    // must not be negative; RecordSearch::Run refuses those beforehand.
    const int64_t end = *conditions.paging->limit >= left - skip ? left : skip + *conditions.paging->limit;
    records = std::vector<json::object>(std::make_move_iterator(records.begin() + skip),
                                        std::make_move_iterator(records.begin() + end));
  }
  return Found{left, std::move(records)};
}

}  // namespace table_record::logic
