// The table-change flows: the project's "表事件" flows that wait for a change or deletion
// of a model (a worksheet) or for a change of a worksheet dashboard.
#include <exception>

#include "core/flow/errors.h"
#include "core/flow/start.h"
#include "core/flow/data/templates.h"
#include "core/flow/triggers/triggers.h"
#include "lib/cache/caches.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace flow::logic {

namespace {

// The event type the flows name for the event's "type"; another type maps to "".
std::string FlowEventOf(std::string_view type) {
  // Two spellings of a table change, "表修改" and "工作表修改", fold into the one name "修改数据表", and the
  // deletions likewise; the dashboard types map to themselves. The views point at string literals,
  // which outlive the map.
  static const std::map<std::string_view, std::string_view> kEvents = {
      {"表修改", "修改数据表"},         {"表删除", "删除数据表"},         {"工作表修改", "修改数据表"},
      {"工作表删除", "删除数据表"},     {"编辑工作表画面", "编辑工作表画面"}, {"删除工作表画面", "删除工作表画面"},
      {"新增工作表画面", "新增工作表画面"}};
  const auto it = kEvents.find(type);
  return it == kEvents.end() ? std::string() : std::string(it->second);
}

// Takes the mapped name, not the event's raw type. A dashboard event added to the table above must
// be listed here too, or its dashboard keys are not filled in.
bool IsDashboardEvent(std::string_view flow_event) {
  return flow_event == "编辑工作表画面" || flow_event == "删除工作表画面" || flow_event == "新增工作表画面";
}

// The reference is keyed by its own id: "B1" gives {"B1":{"id":"B1","_tableName":"dashboard"}},
// whereas the table reference in GetTableModifyData is flat.
json::object DashboardReference(const std::string& id) {
  return json::object{{id, json::object{{"id", id}, {"_tableName", "dashboard"}}}};
}

}  // namespace

// Works in place on both objects: the table entry of `settings` is reduced to ids and `data` gains
// the keys the flow reads. The range is judged before the table, so a flow with a refused range
// fails even on an event of a table it does not watch.
bool FlowTriggers::GetTableModifyData(const ctx::Context& c, const std::string& project,
                                      const std::string& flow_event, json::object& settings,
                                      json::object& data) const {
  const std::string table = TextOf(data, "table");
  const std::string title = TextOf(data, "tableTitle");
  // A missing or non-text range passes; "row" fails with the range error.
  if (const json::value* range = settings.if_contains("eventRange"); range && range->is_string()) {
    if (range->get_string() != "table") Fail("范围字段值 %s 未匹配到", std::string(range->get_string()));
  }
  try {
    // {"id":"M1"} becomes "M1" and [{"id":"M1"},{"id":"M2"}] becomes ["M1","M2"], so the check
    // below has only a list or a single text to match; anything else watches nothing.
    util::loose::FormatObjectToIDListMap(&settings, "table", "id");
  } catch (const std::exception& e) {
    Fail("配置的表对象中id字段不存在或类型错误,%s", e);
  }
  const json::value* watched = settings.if_contains("table");
  bool watches = false;
  if (watched && watched->is_array()) {
    for (const auto& t : watched->get_array()) watches = watches || (t.is_string() && t.get_string() == table);
  } else {
    watches = watched && watched->is_string() && watched->get_string() == table;
  }
  if (!watches) return false;

  data["time"] = LocalDateTime(deps_.clock);
  if (IsDashboardEvent(flow_event)) {
    const json::value* dashboard = data.if_contains("dashboard");
    if (dashboard && dashboard->is_object()) {
      const json::object& d = dashboard->get_object();
      const std::string id = TextOf(d, "id");
      const json::value* has_id = d.if_contains("id");
      // An id that is not text, such as 3, yields no reference, yet the name is still recorded.
      json::object reference = has_id && has_id->is_string() ? DashboardReference(id) : json::object();
      data["dashboardName"] = TextOf(d, "name");
      if (!reference.empty()) data["#$dashboard"] = std::move(reference);
    } else if (dashboard && dashboard->is_string()) {
      data["#$dashboard"] = DashboardReference(std::string(dashboard->get_string()));
    } else {
      Fail("数据消息中dashboard字段类型不是字符串");
    }
  }
  if (const json::value* content = settings.if_contains("content"); content && content->is_string()) {
    std::string variables;
    try {
      // Taken after the time and dashboard keys are set and before `data` and `oldData` are
      // erased, so the template can use them all; "#$table" comes later and is not among its
      // variables.
      variables = json::Marshal(data);
    } catch (const std::exception& e) {
      Fail("表修改触发事件的内容序列化失败,%s", e);
    }
    try {
      data["content"] = FillTemplates(c, deps_, variables, *content);
    } catch (const std::exception& e) {
      Fail("表修改触发事件的内容模板替换失败,%s", e);
    }
  }
  data["#$table"] = json::object{{"id", table}, {"_tableName", "table"}, {"title", title}};
  data.erase("data");
  data.erase("oldData");
  return true;
}

// Failures have two levels: a malformed event or an unreadable flow list throws to the caller,
// while trouble in checking one flow or building its data is logged and the loop goes on to the
// next.
void FlowTriggers::TriggerTableModifyFlow(const ctx::Context& c, const std::string& project,
                                          const std::string& trigger_type, const std::string& user_id,
                                          const json::object& event) const {
  const logger::Logger log = logger::WithContext(c);
  const json::value* table = event.if_contains("table");
  if (!table || !table->is_string()) Fail("数据消息中table字段不存在或类型错误");
  const json::value* type = event.if_contains("type");
  if (!type || !type->is_string()) Fail("数据消息中command对象中name字段不存在或类型错误");
  const json::value* title = event.if_contains("tableTitle");
  if (!title || !title->is_string()) Fail("数据消息中title字段不存在或类型错误");
  const std::string flow_event = FlowEventOf(type->get_string());

  cache::FlowList flows;
  try {
    flows = deps_.caches->flows->GetByType(project, "表事件");
  } catch (const std::exception& e) {
    Fail("获取当前表 %s 的表修改逻辑流程失败,%s", std::string(table->get_string()), e);
  }
  for (const json::object& flow : *flows) {
    const std::string id = TextOf(flow, "id");
    const json::value* stored = flow.if_contains("settings");
    json::object settings = stored && stored->is_object() ? stored->get_object() : json::object();
    // A missing or non-text event type waits for no event.
    const json::value* wanted = settings.if_contains("eventType");
    if (!wanted || !wanted->is_string() || wanted->get_string() != flow_event) {
      log.Debugf("流程 %s 配置eventType不匹配", id);
      continue;
    }
    try {
      CheckFlow(c, *deps_.data, project, flow, deps_.clock);
    } catch (const std::exception& e) {
      log.Errorf("%s", e.what());
      continue;
    }
    // Each flow needs a fresh copy, because GetTableModifyData adds keys and erases `data` and
    // `oldData`; a shared one would carry one flow's content into the next.
    json::object data = event;
    try {
      // False means the flow watches another table, an ordinary case skipped without a log line.
      if (!GetTableModifyData(c, project, flow_event, settings, data)) continue;
    } catch (const std::exception& e) {
      log.Errorf("流程 %s %v", id, e);
      continue;
    }
    // The settings are handed over after their reduction, so the start record holds table ids
    // rather than the configured objects.
    StartLogged(c, "流程 " + id, project, user_id, StartRecord(flow, std::move(settings)), trigger_type, "worksheet",
                data);
  }
}

}  // namespace flow::logic
