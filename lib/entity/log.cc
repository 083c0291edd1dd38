// Operation-log entries, the widest conversion of the record kinds (it shows the records
// an operation touched as nested documents), and their links to assets.
#include <boost/json/array.hpp>

#include "lib/entity/kinds.h"
#include "lib/entity/link.h"
#include "lib/entity/text_seam.h"
#include "lib/entity/to_string.h"

namespace entity {

namespace json = boost::json;

namespace {

// A batch log stores the ids of its records as a JSON list of texts.
void TableDatasTo(const Schema& s, const Field& f, const json::object& doc, Row& row) {
  const json::value* v = doc.if_contains(f.key);
  if (!v || !v->is_array() || v->get_array().empty()) return;
  json::array ids;
  for (const auto& e : v->get_array()) {
    const json::value* id = e.is_object() ? e.get_object().if_contains("id") : nullptr;
    if (id && !id->is_null()) ids.push_back(json::string(ToString(*id)));
  }
  try {
    row.Set(f.column.name, seam::Marshal(ids));
  } catch (const std::exception& e) {
    s.FailTo(f, e.what());
  }
}

// The stored ids read back as record objects that hold the id, so that a batch log reads
// back in the form it was written in. Objects (stored by earlier writers) pass as they are.
void TableDatasFrom(const Schema& s, const Field& f, const Row& row, json::object& doc) {
  if (row.IsNull(f.column.name)) return;
  try {
    json::value stored = seam::Parse(row.Text(f.column.name));
    if (stored.is_null()) return;
    if (!stored.is_array()) throw std::runtime_error("cannot decode " + std::string(json::to_string(stored.kind())) + " as list");
    json::array records;
    for (const auto& e : stored.get_array()) {
      if (e.is_object()) {
        records.push_back(e);
      } else if (!e.is_null()) {
        records.push_back(json::object{{"id", ToString(e)}});
      }
    }
    doc[f.key] = std::move(records);
  } catch (const std::exception& e) {
    s.FailFrom(f, e.what());
  }
}

// The data selection rides beside the row as JSON text; the document always shows one.
void DataSettingTo(const Schema& s, const Field& f, const json::object& doc, Row& row) {
  const json::value* v = doc.if_contains(f.key);
  if (!v || v->is_null()) return;
  try {
    row.carried[f.key] = DataSetting().Marshal(*v);
  } catch (const std::exception& e) {
    s.FailTo(f, e.what());
  }
}

void DataSettingFrom(const Schema& s, const Field& f, const Row& row, json::object& doc) {
  static const json::object zero = DataSetting().Zero();  // built once: every entry starts from it
  doc[f.key] = zero;
  const json::value* text = row.carried.if_contains(f.key);
  if (!text || !text->is_string()) return;
  try {
    doc[f.key] = DataSetting().Normalize(seam::Parse(text->get_string()));
  } catch (const std::exception& e) {
    s.FailFrom(f, e.what());
  }
}

// An entry names one record at most, so each relation column but one holds no value in
// every entry (empty text, as entries store an unnamed relation): their indexes leave
// those rows out, which spares each insert a dozen index writes.
Field& NamedRelation(Schema& s, std::string column, std::string comment, SchemaRef nested, std::string row_key) {
  Field& f = s.Relation(std::move(column), std::move(comment), nested).RowKey(std::move(row_key));
  return f.IndexSkipsEmpty();
}

}  // namespace

const Schema& LogSchema() {
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("log", "log");
    s.Id("日志唯一标识");
    s.KeyText("remoteAddr", "访问地址");
    s.Time("time", "日志创建时间").NotNull().ToRaw().Filled();
    s.Text("message", "操作信息");
    s.Json("data", "操作数据", obj).JsonColumn();
    s.Json("oldData", "原有操作数据", obj).JsonColumn();
    s.Json("extra", "额外属性", obj).Min1();
    s.Json("signatures", "电子签名配置", DocType::kAny).Err("signature");
    // The users show their id alone when their row was not fetched.
    NamedRelation(s, "user", "用户ID", UserSchema, "userID").IdOnly().indexed = false;
    NamedRelation(s, "userops", "操作用户ID", UserSchema, "useropsID").IdOnly().Err("UserOps");
    NamedRelation(s, "flow", "流程ID", FlowSchema, "flowID");
    NamedRelation(s, "role", "角色ID", RoleSchema, "roleID").Err("Role");
    s.Json("ext", "工作表记录对象", obj);
    NamedRelation(s, "confirmUser", "确认者ID", UserSchema, "confirmUserID");
    NamedRelation(s, "warning", "报警ID", WarningSchema, "warningID");
    NamedRelation(s, "dashboard", "画面ID", DashboardSchema, "dashboardID");
    NamedRelation(s, "table", "工作表ID", TableSchema, "tableID").Size(0);
    NamedRelation(s, "event", "事件ID", EventSchema, "eventID");
    NamedRelation(s, "eventHandler", "事件handle的ID", EventHandlerSchema, "eventHandlerID");
    NamedRelation(s, "report", "报表ID", ReportSchema, "reportID");
    NamedRelation(s, "systemVariable", "系统变量ID", SystemVariableSchema, "systemVariableID").Err("SystemVariable");
    s.RelationAny("tableData", "工作表记录ID").RowKey("tableDataID").IndexSkipsEmpty();
    Field& datas = s.Custom("tableDatas", "tableDatas", DocType::kObjectList, TableDatasTo, TableDatasFrom);
    datas.column.comment = "批量工作表记录ID";
    datas.Err("TableDatas");
    s.Text("extName", "工作表表名");
    s.Text("userName", "操作用户名");
    s.KeyText("type", "日志类型");
    s.Text("diff", "日志语义化");
    s.Text("needPermission", "查看需要的权限");
    s.Json("authorizers", "授权", DocType::kTextList).Err("Authorizers");
    s.Text("dataTmpName", "临时内容名称");
    s.Text("objTmpName", "临时对象名称");
    s.Text("level", "级别");
    s.DocOnly("departmentIds", DocType::kTextList);
    s.RelatedList("department", DeptSchema, "departmentIds")
        .ToCarry()
        .IdsAlways()
        .ToErr("logSchema field department index [%d] err, %s");
    s.Custom("", "dataSetting", DocType::kRecord, DataSettingTo, DataSettingFrom).record = DataSetting;
    s.IndexOn("idx_time", false, {"-time"});
    s.IndexOn("idx_user", false, {"user"});
    s.IndexOn("idx_user_time", false, {"-time", "user"});
    s.IndexOn("idx_type", false, {"type"});
    s.IndexOn("idx_type_time", false, {"-time", "type"});
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& NodeLog() {
  static const Schema s =
      BuildLink("node_log", "nodeLog", {{"nodeId", "资产唯一标识"}, {"logId", "日志唯一标识"}}, "ix_node_log");
  return s;
}

const Schema& CycleConfig() {
  static const Schema s = [] {
    Schema s("cron", "cycleConfig");
    s.Id("用户唯一标识");
    s.KeyText("name", "计划名称");
    s.Bool("disabled", "是否禁用");
    s.Json("types", "日志类型", DocType::kTextList).JsonColumn();
    s.Int("cycle", "周期");
    s.Text("cycle_type", "周期类型");
    s.Json("time_config", "时间配置", DocType::kObject).JsonColumn();
    s.Int("duration", "保留天数");
    s.Bool("clean_archive", "清除时是否同时清除同类型归档信息");
    s.KeyText("task_type", "配置类型");
    s.Json("user", "用户信息", DocType::kObject).JsonColumn();
    s.CreateTime("创建时间").NotNull();
    s.Time("lastEdit", "修改时间").NotNull();
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
