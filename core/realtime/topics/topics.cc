/*
 * Decodes messages from the broker and passes them to the sessions of the project named in the
 * topic. A handler checks the part count, reads the body, overwrites or adds the ids from the
 * topic, and publishes an event to the hub. Data and TableData also queue writes in the pending
 * store, each before publishing. Bad input ends in a log line and a dropped message or write, not
 * in an exception from the decoding. Handlers are const and share only the dependencies in d_,
 * taking the time from its clock.
 */
#include "core/realtime/topics/topics.h"

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/realtime/flush/pending.h"
#include "core/realtime/hub/event.h"
#include "core/realtime/hub/hub.h"
#include "core/realtime/logic.h"
#include "core/realtime/topics/decode.h"
#include "core/realtime/topics/points.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"
#include "lib/util/numbers.h"
#include "lib/util/time_zone.h"

namespace realtime::topics {
namespace {

using hub::Kind;

// Keeps the members in the order the handler inserted them, and the sessions' frame shows that
// order; reordering the assignments in a handler therefore changes its output. Map sorts the keys
// instead.
hub::EventPtr Record(json::object doc) { return std::make_shared<const hub::Event>(std::move(doc), true); }
hub::EventPtr Map(json::object doc) {
  json::value v(std::move(doc));
  SortKeys(v);
  return std::make_shared<const hub::Event>(std::move(v.as_object()), false);
}

// The message `build` makes of the body's object; none, with a warning, when the body is no
// object or `build` finds a member it cannot read.
template <class Build>
std::optional<json::object> Decoded(const std::string& body, Build build) {
  // BodyObject has logged its own failure by now, so nothing more is logged here.
  auto doc = BodyObject(body);
  if (!doc) return std::nullopt;
  json::object msg;
  try {
    build(*doc, msg);
  } catch (const std::exception& e) {
    // One unreadable member drops the whole message: the partly built msg is thrown away with it.
    logger::Warnf("接收的数据解序列化失败:%s", e.what());
    return std::nullopt;
  }
  return msg;
}

// The members of a record write: the object's keys that are columns of the record (`id`
// never), each JSON value as the column takes it; `ignored` hears each key left out.
template <class Ignored>
std::map<std::string, entity::Value> Members(const json::object& doc, const std::unordered_set<std::string>& columns,
                                             Ignored ignored) {
  std::map<std::string, entity::Value> out;
  for (const auto& m : doc) {
    const std::string key(m.key());
    // `id` is refused even when it is in `columns`, so a message cannot change the key of the
    // record it writes to.
    if (key == "id" || columns.count(key) == 0) {
      ignored(key);
      continue;
    }
    const json::value& v = m.value();
    if (v.is_string()) {
      out[key] = std::string(v.as_string());
    } else if (v.is_bool()) {
      out[key] = v.as_bool();
    } else if (v.is_int64()) {
      out[key] = v.as_int64();
    } else if (v.is_uint64()) {
      out[key] = v.as_uint64();
    } else if (v.is_double()) {
      out[key] = v.as_double();
    } else if (v.is_null()) {
      out[key] = std::monostate{};
    } else {
      out[key] = json::Marshal(v);
    }
  }
  return out;
}

// Overwrites ids the body may carry: a warning with "uid":"other" on the topic of record r1 leaves
// with "uid":"r1".
void SetIds(json::object& doc, const std::string& table, const std::string& record) {
  doc["tableDataId"] = record;
  doc["tableId"] = table;
  doc["uid"] = record;
}

}  // namespace

Topics::Topics(Deps deps) : d_(std::move(deps)) {}

void Topics::Data(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 4)) return;
  const std::string &project = parts[1], &table = parts[2], &record = parts[3];
  // Filled inside the lambda but declared outside it, because the queueing below reads the object
  // after Decoded has returned.
  json::object fields;
  auto msg = Decoded(body, [&](const json::object& doc, json::object& msg) {
    fields = ObjectMember(doc, "fields");
    msg["tableId"] = table;
    msg["tableDataId"] = record;
    msg["fields"] = fields;
    msg["id"] = record;
    msg["time"] = IntegerMember(doc, "time");
    msg["onlineType"] = TextMember(doc, "onlineType");
  });
  if (!msg) return;
  // Milliseconds become whole seconds, the unit of each due time here: 1700000000000 gives
  // 1700000000.
  const int64_t receipt = d_.now_ms() / 1000;
  // Any non-empty onlineType turns the message into a state change: its fields go to record
  // columns, and neither points are queued nor sessions told. as_string() cannot fail here, as
  // TextMember supplied the value.
  if (!(*msg)["onlineType"].as_string().empty()) return OnlineState(project, table, record, fields, receipt);
  // Queued before the sessions hear of it: a value a session was sent is pending.
  QueuePoints(project, table, record, fields, receipt);
  d_.hub->Publish(Kind::kData, project, Record(std::move(*msg)));
}

// Written by the flush, under its lease, at its next run.
void Topics::OnlineState(const std::string& project, const std::string& table, const std::string& record,
                         const json::object& fields, int64_t receipt) const {
  std::optional<std::unordered_set<std::string>> columns;
  try {
    columns = d_.columns->Of(ctx::Context(), project, table);
  } catch (const std::exception&) {
    logger::Warnf("修改设备(%s)的在线状态失败:%s", record, errors::Text(std::current_exception()));
    return;
  }
  // No column set means the project or model is unknown, which is told apart from a failed lookup
  // only by the log text.
  if (!columns) {
    logger::Warnf("修改设备(%s)的在线状态失败:%s", record, "项目或模型不存在");
    return;
  }
  // Due at the receipt second itself, whereas contact times and computed records wait one second
  // more.
  flush::PendingRecord r{project, table, record, {}, receipt};
  r.members = Members(fields, *columns, [&](const std::string& key) {
    logger::Warnf("设备(%s)的在线状态字段(%s)不是记录的列，已忽略", record, key);
  });
  // A record whose keys were all ignored is not queued, so the flush gets no write without
  // members.
  if (!r.members.empty()) d_.pending->AddRecord(std::move(r));
}

void Topics::QueuePoints(const std::string& project, const std::string& table, const std::string& record,
                         const json::object& fields, int64_t receipt) const {
  const ctx::Context c;
  const json::value record_id(record);
  for (const auto& m : fields) {
    const std::string tag(m.key());
    cache::Document definition;
    try {
      definition = d_.tags->Find(c, project, table, record_id, tag);
    } catch (const std::exception&) {
      logger::Warnf("获取设备(%s)的数据点(%s)缓存失败:%s", record, tag, errors::Text(std::current_exception()));
      // A failed lookup skips this point only; the remaining fields of the same message are still
      // queued.
      continue;
    }
    if (!definition) continue;
    auto plan = PlanPoint(*definition, record, tag, m.value(), receipt);
    if (!plan) continue;
    d_.pending->AddPoint({project, table, record, tag, std::move(plan->column), std::move(plan->value), plan->due});
  }
}

void Topics::Warning(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 4)) return;
  auto doc = BodyObject(body);
  if (!doc) return;
  // Runs after decoding, so the ids of the topic win over those in the body.
  SetIds(*doc, parts[2], parts[3]);
  d_.hub->Publish(Kind::kWarning, parts[1], Map(std::move(*doc)));
}

void Topics::Logs(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 5)) return;
  auto log = Decoded(body, [&](const json::object& doc, json::object& log) {
    const json::value* message = doc.if_contains("message");
    // A missing message becomes JSON null, so the member is present in the frame either way.
    log["message"] = message ? *message : json::value();
    // Called for the type check alone, with the result dropped: "level":5 throws and discards the
    // log entry, although id, tableId and level are then taken from the topic.
    TextMember(doc, "id");
    TextMember(doc, "tableId");
    log["id"] = parts[4];
    log["tableId"] = parts[3];
    log["time"] = TextMember(doc, "time");
    TextMember(doc, "level");
    log["level"] = parts[2];
  });
  if (!log) return;
  // Record leaves key order alone, so the free-form message is sorted here while the entry's own
  // members keep theirs.
  if (json::value* m = log->if_contains("message")) SortKeys(*m);
  d_.hub->Publish(Kind::kLogs, parts[1], Record(std::move(*log)));
}

void Topics::TableData(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 4)) return;
  const std::string &project = parts[1], &table = parts[2], &record = parts[3];
  auto doc = BodyObject(body);
  if (!doc) return;
  const int64_t receipt = d_.now_ms() / 1000;
  // Tells a usable member from one that is absent or null.
  const auto present = [&](std::string_view k) {
    const json::value* v = doc->if_contains(k);
    return v != nullptr && !v->is_null();
  };
  // The marker counts by being there, even as null. It is erased before queueing, or Members would
  // log it as an unknown column and the sessions would see it.
  if (doc->contains("_computeRecord")) {
    doc->erase("_computeRecord");
    // QueueComputed may give up on an unknown model; the message is published below all the same.
    QueueComputed(project, table, record, *doc, receipt);
  } else if (doc->size() == 4 && present("connectTime") && present("timeoutTime")) {
    try {
      const double ms = util::number::GetFloat(doc->at("connectTime"));
      // connectTime is read as Unix milliseconds, so 86400000 is one day after the epoch. Any
      // fraction is cut off.
      const std::chrono::system_clock::time_point at(std::chrono::milliseconds(static_cast<int64_t>(ms)));
      flush::PendingRecord r{project, table, record, {}, receipt + 1};
      r.members["connectTime"] = entity::Time(at, util::timex::Zone::Local());
      d_.pending->AddRecord(std::move(r));
    } catch (const std::exception& e) {
      logger::Errorf("项目 %s 表 %s 设备 %s 通信时间转数字失败 %s", project, table, record, e.what());
    }
    // Done even when the time did not convert. Of the usual four members only connectTime stays,
    // and SetIds then puts tableId back from the topic.
    doc->erase("tableId");
    doc->erase("id");
    doc->erase("timeoutTime");
  }
  SetIds(*doc, table, record);
  d_.hub->Publish(Kind::kTableData, project, Map(std::move(*doc)));
}

void Topics::QueueComputed(const std::string& project, const std::string& table, const std::string& record,
                           const json::object& doc, int64_t receipt) const {
  const ctx::Context c;
  std::optional<std::unordered_set<std::string>> columns;
  try {
    columns = d_.columns->Of(c, project, table);
  } catch (const std::exception&) {
    // The sessions still hear of the record; only its stored copy is given up.
    logger::Warnf("项目 %s 表 %s 的记录列读取失败:%s", project, table, errors::Text(std::current_exception()));
    return;
  }
  if (!columns) {
    logger::Warnf("项目 %s 表 %s 不存在，计算记录未保存", project, table);
    return;
  }
  flush::PendingRecord r{project, table, record, {}, receipt + 1};
  // Works like OnlineState, but over the whole body instead of its "fields" object, so plain
  // extras of the message are reported as ignored too.
  r.members = Members(doc, *columns, [&](const std::string& key) {
    logger::Warnf("项目 %s 表 %s 设备(%s)的计算记录字段(%s)不是记录的列，已忽略", project, table, record, key);
  });
  if (!r.members.empty()) d_.pending->AddRecord(std::move(r));
}

void Topics::SystemVariable(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 3)) return;
  auto doc = BodyObject(body);
  if (!doc) return;
  d_.hub->Publish(Kind::kSystemVariable, parts[1], Map(std::move(*doc)));
}

void Topics::Message(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 3)) return;
  auto msg = Decoded(body, [](const json::object& doc, json::object& msg) {
    msg["createTime"] = TextMember(doc, "createTime");
    msg["id"] = TextMember(doc, "id");
    msg["messageType"] = TextMember(doc, "messageType");
    msg["optType"] = TextMember(doc, "optType");
    json::value data = ObjectMember(doc, "data");
    SortKeys(data);
    // An absent "data" goes out as null, while an explicit null or {} goes out as {}, because
    // ObjectMember gives an empty object for all three and only contains() tells them apart.
    msg["data"] = data.as_object().empty() && !doc.contains("data") ? json::value() : std::move(data);
    // Set first so that an absent or null list still yields the member; an empty list yields []
    // instead.
    msg["user"] = nullptr;
    if (const json::value* list = doc.if_contains("user"); list && !list->is_null()) {
      if (!list->is_array()) throw std::invalid_argument("字段 user 不是列表");
      json::array users;
      for (const auto& u : list->as_array()) {
        // One bad element rejects the whole message, not just that user. Members other than id and
        // name are left out.
        if (!u.is_object()) throw std::invalid_argument("字段 user 的元素不是对象");
        users.push_back(json::object{{"id", TextMember(u.as_object(), "id")}, {"name", TextMember(u.as_object(), "name")}});
      }
      msg["user"] = std::move(users);
    }
  });
  if (msg) d_.hub->Publish(Kind::kMessage, parts[1], Record(std::move(*msg)));
}

void Topics::HistoryComputed(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 3)) return;
  auto msg = Decoded(body, [&](const json::object& doc, json::object& msg) {
    // The body's two ids are checked for type and then replaced by those of the topic.
    TextMember(doc, "projectid");
    TextMember(doc, "requestid");
    msg["projectid"] = parts[1];
    msg["requestid"] = parts[2];
    // Two decimals at most reach the sessions: 12.3456 is sent as 12.35. An absent progress counts
    // as 0.
    msg["progress"] = util::tagvalue::FormatFloatTwoDigit(NumberMember(doc, "progress"));
  });
  if (msg) d_.hub->Publish(Kind::kHistoryComputed, parts[1], Record(std::move(*msg)));
}

void Topics::Report(const Parts& parts, const std::string& body) const {
  if (!PartsOk(parts, 3)) return;
  // Only the id is passed on; a body without one gives an empty text.
  auto msg = Decoded(body, [](const json::object& doc, json::object& msg) { msg["id"] = TextMember(doc, "id"); });
  if (msg) d_.hub->Publish(Kind::kReport, parts[1], Record(std::move(*msg)));
}

}  // namespace realtime::topics
