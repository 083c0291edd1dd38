// "logs", "tabledata" and "warning": events of records, limited to the keys the caller may
// see (a model id, or a model id, "|" and a record id) and to the type's filters.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "core/realtime/sessions/session.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace realtime::sessions {
namespace {

using Keys = std::unordered_set<std::string>;
using permission::logic::FilterTableAndData;
using permission::logic::NodeFilter;

// Table "m1" with record 7 gives "m1|7". Ids go through one conversion to text, so keys from
// permissions and from requests have the same form.
std::string KeyOf(const std::string& table, const json::value& id) {
  return table + "|" + util::loose::InterfaceTypeToString(id);
}

// The keys one permission entry grants: its model, or its records.
void AddKeys(const FilterTableAndData& entry, Keys& keys) {
  // The bare table id stands for the whole table in Holds, so single records need not be added
  // beside it.
  if (entry.all) {
    keys.insert(entry.table_id);
    return;
  }
  for (const auto& id : entry.data) keys.insert(KeyOf(entry.table_id, id));
}

// Missing and wrongly typed values both give no result, but empty text is a result; callers that
// need content must test for empty as well.
std::optional<std::string> Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

// For table "m1" and record "r1" either "m1" or "m1|r1" is enough; a key for another record of the
// table is not.
bool Holds(const Keys& keys, const std::string& table, const std::string& uid) {
  return keys.count(table) != 0 || keys.count(table + "|" + uid) != 0;
}

// --- "logs" ---

class LogsSession final : public Session {
 public:
  // The key comes from MakeLogsSession as table id, "|", record id, or as empty text if the caller
  // has no permission.
  LogsSession(std::shared_ptr<http::PushChannel> ch, Caller caller, std::string key, std::set<std::string> levels)
      : Session(std::move(ch), std::move(caller)), key_(std::move(key)), levels_(std::move(levels)) {}

 private:
  void Handle(const hub::Event& event) override {
    const json::object& log = event.doc();
    const auto uid = Text(log, "id");
    if (!uid || uid->empty()) {
      logger::Warnf("ID为(%s)收到的消息uid字段不存在或类型错误", caller_.request_id);
      return;
    }
    const std::string table = Text(log, "tableId").value_or("");
    // Key "m1|r1" takes the logs of that record, and "m1|", with an empty record part, those of
    // the whole table. An empty key equals neither form, since both contain "|", so it blocks
    // everything.
    if (key_ != table + "|" + *uid && key_ != table + "|") return;
    const auto level = Text(log, "level");
    // Tested after the key, so a bad level is logged only for records this session follows.
    if (!level || level->empty()) {
      logger::Warnf("ID为(%s)收到的消息level字段不存在或类型错误", caller_.request_id);
      return;
    }
    if (levels_.count(*level) != 0) SendShared(event);
  }

  std::string key_;
  // Not empty, since MakeLogsSession refuses a request without levels.
  std::set<std::string> levels_;
};

// --- "tabledata" ---

class TableDataSession final : public Session {
 public:
  TableDataSession(std::shared_ptr<http::PushChannel> ch, Caller caller, Keys keys)
      : Session(std::move(ch), std::move(caller)), keys_(std::move(keys)) {}

 private:
  void Handle(const hub::Event& event) override {
    const json::object& doc = event.doc();
    const auto uid = Required(doc, "uid");
    if (!uid) return;
    const auto table = Required(doc, "tableId");
    if (!table) return;
    if (Holds(keys_, *table, *uid)) SendShared(event);
  }

  // May be empty if nothing the client asked for was permitted; the session then stays open and
  // sends nothing.
  Keys keys_;
};

// --- "warning" ---

struct WarningFilter {
  // Turned off only for an administrator who set no table scope. While it is on, an empty key set
  // blocks every event.
  bool key_check = true;
  Keys keys;
  // An empty set means no restriction, the opposite of an empty key set.
  std::set<std::string> levels, types;
  // Kept apart from the map's content: a filter that names a department field without any id is
  // active and matches nobody.
  bool departments_active = false;
  std::map<std::string, std::set<std::string>> departments;
  std::string recovery;
};

class WarningSession final : public Session {
 public:
  WarningSession(std::shared_ptr<http::PushChannel> ch, Caller caller, WarningFilter filter)
      : Session(std::move(ch), std::move(caller)), f_(std::move(filter)) {}

 private:
  // The filters are joined by "and", each returning early. Table, record, level and type must be
  // present in the event even where no filter for them is set.
  void Handle(const hub::Event& event) override {
    const json::object& doc = event.doc();
    const auto table = Required(doc, "tableId");
    if (!table) return;
    const auto uid = Required(doc, "uid");
    if (!uid) return;
    if (f_.key_check && !Holds(f_.keys, *table, *uid)) return;
    const auto level = Text(doc, "level");
    if (!level) {
      logger::Warnf("报警消息中level字段不存在或格式错误");
      return;
    }
    if (!f_.levels.empty() && f_.levels.count(*level) == 0) return;
    std::vector<std::string> types;
    const json::value* type = doc.if_contains("type");
    if (type != nullptr && type->is_string()) {
      types.emplace_back(type->as_string());
    } else if (type != nullptr && type->is_array()) {
      // A warning may carry one type or a list; list elements that are not text are converted, so
      // they compare with the text filter.
      for (const auto& t : type->as_array()) types.push_back(util::loose::InterfaceTypeToString(t));
    } else {
      return;
    }
    // One common type is enough: types ["a","b"] pass a filter of {"b"}. An empty list passes only
    // if no type filter is set.
    if (!f_.types.empty() && std::none_of(types.begin(), types.end(), [&](const auto& t) { return f_.types.count(t); })) {
      return;
    }
    if (f_.departments_active && !DepartmentPasses(doc)) return;
    if (!RecoveryPasses(doc)) return;
    SendShared(event);
  }

  // One matching department in one field is enough; further fields are alternatives, not extra
  // conditions.
  bool DepartmentPasses(const json::object& doc) const {
    const json::value* dept = doc.if_contains("_department");
    if (dept == nullptr || !dept->is_object()) {
      logger::Warnf("报警消息中_department字段不存在或格式错误");
      return false;
    }
    for (const auto& m : dept->as_object()) {
      std::string key(m.key());
      // The event's field "dept_owner" is looked up as "owner" (5 characters removed), so the
      // filter names its fields without the prefix.
      if (key.starts_with("dept_")) key.erase(0, 5);
      const auto wanted = f_.departments.find(key);
      if (wanted == f_.departments.end()) continue;
      // Only text ids can match; a department with a numeric id, or a value that is not an object,
      // counts as no match.
      const auto id_of = [&](const json::value& d) -> bool {
        if (!d.is_object()) return false;
        const auto id = Text(d.as_object(), "id");
        return id && wanted->second.count(*id) != 0;
      };
      // A field holds either a list of departments or a single one, and both shapes go through the
      // same test.
      if (m.value().is_array()) {
        for (const auto& d : m.value().as_array()) {
          if (id_of(d)) return true;
        }
      } else if (id_of(m.value())) {
        return true;
      }
    }
    return false;
  }

  bool RecoveryPasses(const json::object& doc) const {
    const json::value* t = doc.if_contains("recoveryTime");
    // Absent, null and empty text all mean not recovered; any other value counts as recovered,
    // whatever its type.
    const bool recovered = t != nullptr && !t->is_null() && !(t->is_string() && t->as_string().empty());
    if (f_.recovery == "recovery") return recovered;
    if (f_.recovery == "noRecovery") return !recovered;
    // Any other setting, the empty default included, lets both recovered and open warnings
    // through.
    return true;
  }

  WarningFilter f_;
};

// Absent and null give an empty set; what that means is up to the caller, since the logs builder
// refuses it and the warning filter takes it as no restriction.
std::set<std::string> TextSet(const json::object& doc, std::string_view key) {
  std::set<std::string> out;
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) throw std::invalid_argument("字段 " + std::string(key) + " 不是列表");
  for (const auto& e : v->as_array()) {
    if (!e.is_string()) throw std::invalid_argument("字段 " + std::string(key) + " 的元素不是文本");
    out.emplace(e.as_string());
  }
  return out;
}

json::object DocumentObject(const std::string& document) {
  json::value doc = ReadDocument(document);
  // A null document becomes an empty object, so the builders treat it like one with no fields set.
  if (doc.is_null()) return {};
  if (!doc.is_object()) throw std::invalid_argument("订阅参数不是对象");
  // The parsed value is local, so its object is moved out instead of copied.
  return std::move(doc.as_object());
}

}  // namespace

Made MakeLogsSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel) {
  std::string table;
  json::value uid;
  std::set<std::string> levels;
  try {
    const json::object doc = DocumentObject(document);
    if (const json::value* t = doc.if_contains("tableId"); t && !t->is_null()) {
      if (!t->is_string()) throw std::invalid_argument("字段 tableId 不是文本");
      table = t->as_string();
    }
    // The id is taken in whatever type it has; a missing one stays null and is converted below
    // like the others.
    if (const json::value* id = doc.if_contains("id")) uid = *id;
    levels = TextSet(doc, "level");
  } catch (const std::exception& e) {
    return DocumentRefused(e.what());
  }
  // There is no default level: a client that names none is refused and not sent everything.
  if (levels.empty()) {
    logger::Warnf("请求参数query中level字段不存在或格式错误");
    return Made::Refused("level", "请求参数query中level字段不存在或格式错误");
  }
  if (uid.is_string() && uid.as_string().empty()) {
    logger::Warnf("请求参数query中uid字段不存在或格式错误");
    return Made::Refused("id", "请求参数query中id字段不存在或格式错误");
  }
  const std::string u = util::loose::InterfaceTypeToString(uid);
  std::string key = table + "|" + u;
  // Permission is settled once, here; the session itself compares only the key.
  if (!caller.admin) {
    bool permitted = false;
    for (const auto& entry : caller.permissions) {
      if (entry.table_id != table) continue;
      if (entry.all) permitted = true;
      for (const auto& id : entry.data) {
        // A record counts as permitted only if the entry holds its id as text equal to the
        // requested one; an entry for the whole table permits any id.
        if (id.is_string() && id.as_string() == u) permitted = true;
      }
    }
    if (!permitted) {
      logger::Warnf("请求参数中资产没有日志查看权限:%s", u);
      // The session still opens, but with a key that matches no log, so the client gets silence
      // and not an error frame.
      key.clear();
    }
  }
  Made m;
  m.kind = hub::Kind::kLogs;
  m.queue = 2500;
  m.start_line = "日志订阅处理开始";
  m.session = std::make_shared<LogsSession>(std::move(channel), std::move(caller), std::move(key), std::move(levels));
  return m;
}

Made MakeTableDataSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel) {
  struct Item {
    std::string table;
    json::value id;
    bool all = false;
  };
  std::vector<Item> items;
  // The whole list is decoded before any key is built, so one bad item refuses the request and no
  // part of it takes effect.
  try {
    for (const auto& o : DocumentItems(document)) {
      Item item;
      if (const auto* t = o.if_contains("tableId"); t && !t->is_null()) {
        if (!t->is_string()) throw std::invalid_argument("字段 tableId 不是文本");
        item.table = t->as_string();
      }
      if (const auto* id = o.if_contains("id")) item.id = *id;
      if (const auto* all = o.if_contains("all"); all && !all->is_null()) {
        if (!all->is_bool()) throw std::invalid_argument("字段 all 不是布尔值");
        item.all = all->as_bool();
      }
      items.push_back(std::move(item));
    }
  } catch (const std::exception& e) {
    return DocumentRefused(e.what());
  }
  Keys keys;
  json::array refused;
  for (const Item& item : items) {
    if (caller.admin) {
      // An administrator gets exactly the keys asked for, without a look at permissions.
      keys.insert(item.all ? item.table : KeyOf(item.table, item.id));
      continue;
    }
    const size_t before = keys.size();
    bool added = false;
    for (const auto& entry : caller.permissions) {
      if (entry.table_id != item.table) continue;
      // A grant on the whole table wins even if the client asked for one record: the bare table
      // key then lets events of the other records through too.
      if (entry.all) {
        keys.insert(entry.table_id);
        added = true;
      } else if (item.all) {
        for (const auto& id : entry.data) keys.insert(KeyOf(entry.table_id, id));
        added = added || !entry.data.empty();
      } else {
        for (const auto& id : entry.data) {
          if (SameId(id, item.id)) {
            // The key is built from the id in the permission entry, not from the one the client
            // sent.
            keys.insert(KeyOf(entry.table_id, id));
            added = true;
            break;
          }
        }
      }
    }
    // Asking for the same record twice adds no key the second time, but added is still true, so
    // the repeat is not listed as refused.
    if (!added && keys.size() == before) refused.push_back(json::value(item.table));
  }
  // Refused items are only logged; the session opens with the keys that remain, possibly none.
  if (!refused.empty()) logger::Warnf("请求参数中部分资产没有查看权限:%+v", json::Marshal(refused));
  Made m;
  m.kind = hub::Kind::kTableData;
  m.queue = 250;
  m.start_line = "资产变更订阅处理开始";
  m.session = std::make_shared<TableDataSession>(std::move(channel), std::move(caller), std::move(keys));
  return m;
}

Made MakeWarningSession(const std::string& document, Caller caller, std::shared_ptr<http::PushChannel> channel) {
  WarningFilter f;
  NodeFilter scope;
  try {
    const json::object doc = DocumentObject(document);
    f.levels = TextSet(doc, "level");
    f.types = TextSet(doc, "type");
    // A recovery status that is not text is ignored and does not refuse the document, unlike a bad
    // level or type list.
    if (const auto* r = doc.if_contains("recoveryStatus"); r && r->is_string()) f.recovery = r->as_string();
    if (const auto* d = doc.if_contains("departmentFilter"); d && d->is_object()) {
      for (const auto& m : d->as_object()) {
        // The entry is created before the value is checked, so a field whose value is no list, or
        // whose list fails to convert, stays in the map with an empty set.
        auto& set = f.departments[std::string(m.key())];
        if (!m.value().is_array()) continue;
        if (const auto texts = util::loose::InterfaceListToStringList(m.value().as_array())) {
          set.insert(texts->begin(), texts->end());
        }
      }
      // {"owner":[]} activates the filter and lets no warning through, while {} leaves it off.
      f.departments_active = !d->as_object().empty();
    }
    // The inner try gives scope errors their own text; left to the outer handler they would be
    // reported as a bad document.
    try {
      permission::logic::AnalyzeFilterDataSetting(doc.if_contains("tableSetting"), doc.if_contains("tableDataSetting"),
                                                  &scope);
    } catch (const std::exception& e) {
      logger::Warnf("解析获取数据过滤权限失败:%s", e.what());
      return Made::Refused("query", std::string("解析获取数据过滤权限失败:") + e.what());
    }
  } catch (const std::exception& e) {
    return DocumentRefused(e.what());
  }
  // Without a scope an administrator has no finite list of keys, so the check is switched off;
  // other callers get the keys of their whole permission list.
  if (scope.empty()) {
    if (caller.admin) {
      f.key_check = false;
    } else {
      for (const auto& entry : caller.permissions) AddKeys(entry, f.keys);
    }
  } else {
    for (const auto& s : scope) {
      // An administrator's scope is taken as it stands, so the named tables and records become the
      // keys directly.
      if (caller.admin) {
        AddKeys(s, f.keys);
        continue;
      }
      for (const auto& entry : caller.permissions) {
        if (entry.table_id == s.table_id) AddKeys(entry, f.keys);
      }
    }
  }
  Made m;
  m.kind = hub::Kind::kWarning;
  m.queue = 2500;
  m.start_line = "报警订阅处理开始";
  m.session = std::make_shared<WarningSession>(std::move(channel), std::move(caller), std::move(f));
  return m;
}

}  // namespace realtime::sessions
