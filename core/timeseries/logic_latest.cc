// Latest values: the realtime hash of each asset read once, in one pipeline per call, each
// value labelled with its time, an offline mark past the point's timeout, and rounded as
// the point shows it.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>

#include "core/timeseries/errors.h"
#include "core/timeseries/logic_impl.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/redis/reply.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"

namespace timeseries::logic {

namespace {

// What one read of a record's points leaves for the answer. Settings are looked up under the
// upper-cased id when a number is formatted, while timeouts are looked up under the id exactly as
// the point spells it. The order serves only the expansion of an allTag item.
struct PointSettings {
  std::map<std::string, json::object> settings;  // upper-cased id -> point
  std::map<std::string, int64_t> timeouts;       // id -> seconds
  std::vector<std::string> order;                // the ids in the answered order
};

}  // namespace

json::array TsdbLogic::FindQueryTagsRealtimeData(const ctx::Context& c, const std::string& project,
                                                 const std::string& user_id, std::vector<json::object> items) const {
  const Access access = AccessOf(c, project, user_id);
  std::map<std::string, PointSettings> records;  // model "|" record
  // Lets several items on one record share a single read; the position also finds that record's
  // hash in the reply, so it must match the push into `assets`.
  std::map<std::string, size_t> asset_reads;    // model "|" record -> position in `assets`
  std::vector<store::AssetKey> assets;
  std::vector<std::pair<json::object, std::string>> work;  // element, record key

  const auto read_points = [&](const std::string& model, const json::value& id, const std::string& key) {
    json::array list;
    try {
      list = RecordPoints(c, project, model, util::loose::InterfaceTypeToString(id));
    } catch (...) {
      // One record whose points cannot be read fails the whole call, and the answer names the id
      // as it was sent.
      throw errors::Wrap400ErrResponse(std::current_exception(), codes::kPointsUnread, json::object{{"dataID", id}},
                                       "");
    }
    PointSettings points;
    for (const auto& p : list) {
      if (!p.is_object()) continue;
      const auto* pid = convert::PointMember(p.get_object(), "id");
      if (pid == nullptr || !pid->is_string()) continue;
      const std::string point_id(pid->get_string());
      points.settings[convert::UpperId(point_id)] = p.get_object();
      const auto* t = convert::PointMember(p.get_object(), "timeout");
      // A missing or non-numeric timeout counts as 0 seconds, so such a point goes offline one
      // second after its value's own second.
      points.timeouts[point_id] = t != nullptr && t->is_number() ? t->to_number<int64_t>() : 0;
      points.order.push_back(point_id);
    }
    return records.insert_or_assign(key, std::move(points)).first;
  };
  const auto queue = [&](const std::string& model, const std::string& record, const std::string& key) {
    if (asset_reads.count(key) != 0) return;
    asset_reads[key] = assets.size();
    assets.push_back({model, record});
  };

  for (auto& item : items) {
    auto table = item.find("tableId");
    auto id = item.find("id");
    // An item without a text model id or with a null record id is dropped and leaves no element in
    // the answer.
    if (table == item.end() || !table->value().is_string() || id == item.end() || id->value().is_null()) continue;
    const std::string model(table->value().get_string());
    // The text form serves the keys and the store; the elements keep the id in its sent JSON type.
    const std::string record = util::loose::InterfaceTypeToString(id->value());
    const std::string key = model + "|" + record;
    if (!access.unrestricted) {
      // A grant matches by JSON value, not by text: a granted number 5 does not admit the sent
      // text "5". Items that are not permitted are skipped without an error.
      const bool permitted = std::any_of(access.entries.begin(), access.entries.end(), [&](const auto& e) {
        return e.table_id == model && (e.all || std::find(e.data.begin(), e.data.end(), id->value()) != e.data.end());
      });
      if (!permitted) continue;
    }
    auto all = item.find("allTag");
    // The item turns into one element per point of the record, holding just the model, record and
    // point ids; its other fields are not carried over.
    if (all != item.end() && all->value().is_bool() && all->value().get_bool()) {
      const json::value id_value = id->value();
      auto points = read_points(model, id_value, key);
      for (const auto& point_id : points->second.order) {
        work.push_back({json::object{{"tableId", model}, {"id", id_value}, {"tagId", point_id}}, key});
      }
      queue(model, record, key);
      continue;
    }
    auto tag = item.find("tagId");
    if (tag == item.end() || !tag->value().is_string()) continue;
    // Single points of one record share the first read of its settings.
    if (records.count(key) == 0) read_points(model, id->value(), key);
    // The whole item is copied, so whatever else the caller sent comes back beside the time and
    // value.
    work.push_back({item, key});
    queue(model, record, key);
  }

  std::vector<store::HashFields> read;
  try {
    read = d_.realtime->Read(project, assets);
  } catch (...) {
    std::string why;
    try {
      throw;
    } catch (const std::exception& e) {
      why = e.what();
    }
    throw errors::Wrap400ErrResponse(
        std::make_exception_ptr(std::runtime_error(
            format::Sprintf("Redis批量查询tag最新数据失败,缓存服务错误,可能是服务器内存不足 %s", why))),
        codes::kCacheFailed, nullptr, "");
  }
  // Taken once, so all elements are judged offline against the same second.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  json::array out;
  for (auto& [element, key] : work) {
    const std::string tag_id(element.at("tagId").as_string());
    const auto& fields = read[asset_reads.at(key)];
    // Moves the element into the answer, so each use must be followed by `continue`. No offline
    // mark is set for a point without data.
    auto set_null = [&] {
      element["time"] = nullptr;
      element["value"] = nullptr;
      out.emplace_back(std::move(element));
    };
    if (!fields) {
      set_null();
      continue;
    }
    auto field = fields->find(tag_id);
    if (field == fields->end() || field->second.empty()) {
      logger::WithContext(c).Debugf("最新数据查询结果未包含数据点 %s 的数据", tag_id);
      set_null();
      continue;
    }
    json::value stored;
    try {
      stored = json::Parse(field->second);
      // Thrown to reach the handler below, so text that is no JSON and JSON that is no object end
      // alike: logged, with the element left out instead of answered as null.
      if (!stored.is_object()) throw std::invalid_argument("不是对象");
    } catch (const std::exception& e) {
      logger::WithContext(c).Errorf("Redis批量查询中查询条件为%s的查询结果解序列化失败:%s", "HGETALL " + key, e.what());
      continue;
    }
    const auto& value_doc = stored.as_object();
    const auto& points = records[key];
    int64_t timeout = 0;
    if (auto t = points.timeouts.find(tag_id); t != points.timeouts.end()) timeout = t->second;
    if (auto t = value_doc.find("time"); t != value_doc.end() && t->value().is_number()) {
      const double ms = t->value().to_number<double>();
      // The stored time is in milliseconds and is cut to whole seconds. With time 1700000000500
      // and timeout 60 the limit is 1700000060: at that second the point is still online, one
      // second later it is marked off.
      if (now > int64_t(std::trunc(ms / 1000)) + timeout) element["off"] = true;
      element["time"] = t->value();
    } else {
      logger::WithContext(c).Warnf("Redis批量查询中查询条件为%s的查询结果没有时间字段", "HGETALL " + key);
      element["time"] = nullptr;
      // Without a time the age is unknown, so the point counts as offline, yet its value is still
      // answered below.
      element["off"] = true;
    }
    const json::value* v = value_doc.if_contains("value");
    if (v != nullptr && v->is_number()) {
      json::value shown = *v;
      // Only numbers are formatted. One whose point is not among the record's settings is shown as
      // stored.
      if (auto p = points.settings.find(convert::UpperId(tag_id)); p != points.settings.end()) {
        shown = convert::FormatPointValue(p->second, *v, key);
      }
      element["value"] = shown;
    } else if (v != nullptr && v->is_string()) {
      element["value"] = *v;
    } else {
      // Booleans, lists, objects and a missing value are all answered as null.
      element["value"] = nullptr;
    }
    out.emplace_back(std::move(element));
  }
  return out;
}

}  // namespace timeseries::logic
