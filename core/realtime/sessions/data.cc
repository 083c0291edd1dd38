// "data": live values of chosen points of chosen records, cut down to the subscribed
// points, booleans as 1 and 0, numbers rounded by each point's "fixed".
#include <chrono>
#include <string>

#include "core/realtime/logic.h"
#include "core/realtime/rounding.h"
#include "core/realtime/sessions/session.h"
#include "lib/errors/errors.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/tag_merge.h"

namespace realtime::sessions {
namespace {

// One requested subscription. The id stays in the JSON type it was sent in, and null stands for an
// absent one.
struct Item {
  std::string table, tag;
  json::value id;
  bool all_tag = false;
};

Item DecodeItem(const json::object& o) {
  Item item;
  // Missing and null both read as empty text; another type throws, and MakeDataSession turns that
  // into a refusal of the whole document.
  const auto text = [&](const char* key) -> std::string {
    const json::value* m = o.if_contains(key);
    if (m == nullptr || m->is_null()) return {};
    if (!m->is_string()) throw std::invalid_argument(std::string("字段 ") + key + " 不是文本");
    return std::string(m->as_string());
  };
  item.table = text("tableId");
  item.tag = text("tagId");
  if (const json::value* id = o.if_contains("id")) item.id = *id;
  if (const json::value* all = o.if_contains("allTag"); all && !all->is_null()) {
    if (!all->is_bool()) throw std::invalid_argument("字段 allTag 不是布尔值");
    item.all_tag = all->as_bool();
  }
  return item;
}

// Several entries may name the same table, so a miss in one goes on to the next. An entry with
// "all" grants any id of its table, and an empty filter grants nothing.
bool Permitted(const permission::logic::NodeFilter& permissions, const Item& item) {
  for (const auto& entry : permissions) {
    if (entry.table_id != item.table) continue;
    if (entry.all) return true;
    for (const auto& id : entry.data) {
      if (SameId(id, item.id)) return true;
    }
  }
  return false;
}

class DataSession final : public Session {
 public:
  DataSession(std::shared_ptr<http::PushChannel> ch, Caller caller, util::tags::TagSubscriptions subs,
              std::shared_ptr<TagDefinitions> tags)
      : Session(std::move(ch), std::move(caller)), subs_(std::move(subs)), tags_(std::move(tags)) {}

 private:
  // Finds the subscription for the event's record, keeps only the subscribed fields, converts them
  // and sends a copy of the message. An event without a usable id or fields is dropped with a
  // warning, one for an unsubscribed record silently.
  void Handle(const hub::Event& event) override {
    const json::object& msg = event.doc();
    const json::value* uid = msg.if_contains("id");
    if (uid == nullptr || !uid->is_string() || uid->as_string().empty()) {
      logger::Warnf("ID为(%s)收到的消息uid字段不存在或类型错误", caller_.request_id);
      return;
    }
    const std::string table = msg.contains("tableId") && msg.at("tableId").is_string()
                                  ? std::string(msg.at("tableId").as_string())
                                  : std::string();
    // The key has the form MakeDataSession stores: table "pump" and id "p1" give "pump|p1". A
    // missing table leaves "|p1".
    const auto it = subs_.find(table + "|" + std::string(uid->as_string()));
    if (it == subs_.end() || (!it->second.all_tag && it->second.tags.empty())) return;
    const json::value* fields = msg.if_contains("fields");
    if (fields == nullptr || !fields->is_object() || fields->as_object().empty()) {
      logger::Warnf("收到的消息fields字段不存在或类型错误");
      return;
    }
    // Used for the definition lookup and log lines only; the subscription is matched by "id" even
    // when "tableDataId" differs.
    const std::string record = msg.contains("tableDataId") && msg.at("tableDataId").is_string()
                                   ? std::string(msg.at("tableDataId").as_string())
                                   : std::string(uid->as_string());
    json::object kept;
    for (const auto& f : fields->as_object()) {
      const std::string tag(f.key());
      if (!it->second.all_tag && it->second.tags.count(tag) == 0) continue;
      const json::value& v = f.value();
      if (v.is_bool()) {
        kept[tag] = v.as_bool() ? 1 : 0;
      } else if (v.is_double()) {
        // The result goes through the event under a key holding only the tag. That is enough
        // within one event, since table, record and value are all read from it.
        const auto rounded = event.Shared("fixed|" + tag, [&]() -> std::optional<json::value> {
          return Round(event, table, record, tag, v.as_double(), it->second.all_tag);
        });
        // No result means the definition's "fixed" was unusable, and the point is left out instead
        // of being sent unrounded.
        if (rounded) kept[tag] = *rounded;
      } else {
        // Integers, text and other types pass unchanged; only doubles are rounded.
        kept[tag] = v;
      }
    }
    // A message with none of the subscribed points is not sent at all.
    if (kept.empty()) return;
    json::object out = msg;  // its members in their order
    out["fields"] = std::move(kept);
    // A missing time or an integer 0 is replaced by the current time in milliseconds; any other
    // value is left as it came.
    if (const json::value* t = out.if_contains("time"); t == nullptr || (t->is_int64() && t->as_int64() == 0)) {
      out["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    }
    SendData(out, true);
  }

  // Three outcomes: the rounded value, the raw value when the definition is missing or its lookup
  // throws, and none when the definition exists but its "fixed" cannot be applied.
  std::optional<json::value> Round(const hub::Event&, const std::string& table, const std::string& record,
                                   const std::string& tag, double value, bool all_tag) const {
    cache::Document definition;
    try {
      definition = tags_->Find(ctx::Context(), caller_.project, table, json::value(record), tag);
    } catch (const std::exception&) {
      logger::Warnf(all_tag ? "获取设备(%s)的数据点(%s)缓存失败:%s" : "获取设备(%+v)的数据点(%s)缓存失败:%s", record, tag,
                    errors::Text(std::current_exception()));
      return json::value(value);
    }
    if (!definition) return json::value(value);
    const auto rounded = RoundByFixed(*definition, value, record, tag);
    if (!rounded) return std::nullopt;
    return json::value(*rounded);
  }

  util::tags::TagSubscriptions subs_;
  std::shared_ptr<TagDefinitions> tags_;
};

}  // namespace

// Checks the form of each item before looking at permissions, so one malformed item refuses the
// request, while items the caller may not see are only left out and logged. The session opens even
// when no item remains.
Made MakeDataSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel,
                     const SessionDeps& deps) {
  std::vector<Item> items;
  try {
    for (const auto& o : DocumentItems(document)) items.push_back(DecodeItem(o));
  } catch (const std::exception& e) {
    return DocumentRefused(e.what());
  }
  for (const Item& item : items) {
    // Only an empty text id is refused here; a null or absent one passes on to the merging below.
    if (item.id.is_string() && item.id.as_string().empty()) {
      return Made::Refused("id", caller.admin ? "请求的请求参数query中id字段为空" : "请求的请求参数query中id字段不存在或为空");
    }
    if (item.table.empty()) return Made::Refused("table", "请求的请求参数query中表ID字段为空");
    if (item.tag.empty() && !item.all_tag) {
      return Made::Refused("id", "请求的请求参数query中allTag为false的情况下tagId字段不存在或为空");
    }
  }
  util::tags::TagSubscriptions subs;
  json::array refused;
  for (const Item& item : items) {
    if (!caller.admin && !Permitted(caller.permissions, item)) {
      refused.push_back(json::object{{"tableId", item.table}, {"tagId", item.tag}, {"id", item.id}});
      continue;
    }
    if (item.all_tag) {
      // Without an id there is no record key to store the subscription under.
      if (item.id.is_null()) continue;
      // Replaces what the key held: points named by earlier items are covered by the whole record.
      subs[item.table + "|" + util::loose::InterfaceTypeToString(item.id)] = {{}, true};
    } else {
      util::tags::MergeDataQueryTagMap(item.table, item.id, item.tag, subs);
    }
  }
  if (!refused.empty()) logger::Warnf("请求参数中部分资产没有查看权限:%+v", json::Marshal(refused));
  Made m;
  m.kind = hub::Kind::kData;
  m.queue = 2500;
  m.start_line = "数据订阅处理开始";
  // The caller is moved only here, after the permission checks above have read it.
  m.session = std::make_shared<DataSession>(std::move(channel), std::move(caller), std::move(subs), deps.tags);
  return m;
}

}  // namespace realtime::sessions
