// Flows, flow tasks, events and event handlers with their conversions, and the rows of
// the flow services (drafts, jobs, logs, task users, trigger records).
#include "lib/entity/kinds.h"
#include "lib/entity/link.h"
#include "lib/entity/text_seam.h"

namespace entity {

namespace json = boost::json;

namespace {

// A flow whose end time has passed (by whole seconds) is invalid whatever was stored.
void InvalidFrom(const Schema&, const Field& f, const Row& row, json::object& doc) {
  // The stored flag is copied first and the end time is checked after it, so a passed end time
  // overrides a stored false. With a null flag and no passed end time the key is missing.
  const Value& stored = row.Get(f.column.name);
  if (const auto* b = std::get_if<bool>(&stored)) doc[f.key] = *b;
  const auto* end = std::get_if<entity::Time>(&row.Get("endTime"));
  // Fractions are ignored: an end at 10:00:00.2 has not passed at 10:00:00.9, but has at 10:00:01.
  if (end && end->Unix() < seam::Now().Unix()) doc[f.key] = true;
}

// A value that is not a boolean, such as the text "true", leaves the column as it was. The flag
// that InvalidFrom computes is stored like any other if the document is written back.
void InvalidTo(const Schema&, const Field& f, const json::object& doc, Row& row) {
  const json::value* v = doc.if_contains(f.key);
  if (v && v->is_bool()) row.Set(f.column.name, v->get_bool());
}

// The creation time of a task is not filled by storage and the column is not null, so a
// task written without one takes the current time.
void TaskCreateTimeTo(const Schema& s, const Field& f, const json::object& doc, Row& row) {
  // A missing key, null, an empty text and a value of another type, such as a number, are treated
  // alike and give the current time. Only a non-empty text reaches the parser.
  const json::value* v = doc.if_contains(f.key);
  if (!v || !v->is_string() || v->get_string().empty()) {
    row.Set(f.column.name, seam::Now());
    return;
  }
  // The parser's message is handed on with the schema and field, so the error tells which key was
  // wrong.
  try {
    row.Set(f.column.name, seam::ParseLocalTime(v->get_string()));
  } catch (const std::exception& e) {
    s.FailTo(f, e.what());
  }
}

// Paired with TaskCreateTimeTo: a null column leaves the key out rather than writing an empty
// time.
void TaskCreateTimeFrom(const Schema&, const Field& f, const Row& row, json::object& doc) {
  if (const auto* t = std::get_if<entity::Time>(&row.Get(f.column.name))) doc[f.key] = seam::FormatRfc3339(*t);
}

const ValueRecord& IdName() {
  static const ValueRecord r = ValueRecord("IdName", true).Text("id").Text("name");
  return r;
}

const ValueRecord& IdNameValue() {
  static const ValueRecord r = ValueRecord("IdNameValue", true).Text("id").Text("name").Any("value");
  return r;
}

}  // namespace

// Holds the flow together with its published versions and its validity period. The graph, the
// settings and the extras are JSON columns, so they are parsed when a row is read.
const Schema& FlowSchema() {
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("flow", "flow");
    // A flow id may be 30 long, where the other ids in this group have 24. The flow column of
    // FlowDraft and flowid of FlowTriggerRecord use 30 as well, so the three sizes must change
    // together.
    s.Id("流程唯一标识").Size(30);
    s.Name("流程名称").Size(100);
    s.Json("flow", "流程图形配置", obj);
    s.Json("settings", "流程配置", obj).Min1();
    s.Text("type", "流程类型");
    s.Bool("disable", "是否禁用");
    s.Bool("isDelete", "是否删除");
    // Custom is given the document type but not the storage type, so the boolean column type is
    // set by hand. The conversions are InvalidTo and InvalidFrom above.
    Field& invalid = s.Custom("invalid", "invalid", DocType::kBool, InvalidTo, InvalidFrom);
    invalid.column.type = ColumnType::kBool;
    invalid.column.comment = "是否失效";
    invalid.nullable = true;
    s.Bool("notSaveLog", "是否存日志");
    s.Time("createTime", "创建时间").NotNull().Filled();
    s.Time("modifyTime", "修改时间").Filled(true);
    s.Time("startTime", "开始时间");
    // InvalidFrom looks this column up by its name, so a rename here has to be made there too.
    s.Time("endTime", "结束时间");
    s.Json("extra", "额外属性", obj);
    s.Json("publishFlow", "发布流程", DocType::kObjectList);
    s.Text("status", "发布状态");
    s.Bool("hasNoPublish", "是否发版过");
    s.Json("i18nProp", "i18nProp", obj).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

// Describes the nested settings of a flow in typed form. Table, selected records and updated
// fields are records of their own, while the query stays a free object.
const ValueRecord& ExtFlowSettings() {
  static const ValueRecord r = ValueRecord("ExtFlowSettings", true)
                                   .Rec("table", GeneralTable)
                                   .Object("query")
                                   .Text("eventType")
                                   .Text("selectType")
                                   .RecList("selectRecord", IdName)
                                   .Text("rangeType")
                                   .TextList("field")
                                   .RecList("updateField", IdNameValue);
  return r;
}

// A typed view of the keys that FlowSchema declares, plus flowXml. It is a record and no table, so
// the times are plain text here. Always and Nullable apply to the member named just before them,
// so such a pair must be moved together.
const ValueRecord& FlowSchemaStruct() {
  static const ValueRecord r = ValueRecord("FlowSchemaStruct", false)
                                   .Text("id")
                                   .Text("name")
                                   .Object("flow")
                                   .Text("flowXml")
                                   .Rec("settings", ExtFlowSettings)
                                   .Always()
                                   .Text("type")
                                   .Bool("disable")
                                   .Nullable()
                                   .Bool("isDelete")
                                   .Nullable()
                                   .Bool("invalid")
                                   .Nullable()
                                   .Bool("notSaveLog")
                                   .Nullable()
                                   .Text("createTime")
                                   .Text("modifyTime")
                                   .Text("startTime")
                                   .Text("endTime")
                                   .Object("extra")
                                   .ObjectList("publishFlow")
                                   .Text("status")
                                   .Bool("hasNoPublish")
                                   .Nullable()
                                   .Object("i18nProp");
  return r;
}

// A task keeps copies of what it ran with, the variables and the flow configuration at trigger
// time, so later edits to the flow do not change what the task shows.
const Schema& FlowTaskSchema() {
  static const Schema s = [] {
    const DocType obj = DocType::kObject;
    Schema s("flow_task", "flowTask");
    s.Id("流程任务唯一标识").Size(24);
    s.Text("jobKey", "流程处理任务标识");
    s.Text("process", "流程状态");
    s.Json("value", "流程任务值", obj);
    s.Text("elementId", "流程节点标识");
    s.Text("elementJob", "流程节点实例标识");
    s.Text("type", "流程类型");
    s.Json("variables", "流程传输变量", obj).Min1();
    // The column holds the id of a flow, must not be null and has no set length. NoFrom keeps it
    // out of the document on reading, and the index flag is cleared by hand on the returned field.
    Field& flow = s.Relation("bpmnProcessId", "bpmn唯一标识", FlowSchema).Size(0).NotNull().NoFrom();
    flow.indexed = false;
    s.Json("data", "数据", obj);
    s.Time("processTime", "处理时间");
    // An integer here but a text column in FlowTriggerRecord, so matching the two needs a
    // conversion.
    s.Int("processinstancekey", "流程实例");
    s.Json("oldFlow", "触发时的流程配置", obj).Min1().Err("OldFlow");
    // The not-null rule relies on TaskCreateTimeTo, which supplies the current time when the
    // document has none. Replacing it with a stock conversion would let a null reach the column.
    Field& created = s.Custom("createTime", "createTime", DocType::kTime, TaskCreateTimeTo, TaskCreateTimeFrom);
    created.column.type = ColumnType::kTime;
    created.column.not_null = true;
    created.column.comment = "创建时间";
    s.Finish();
    return s;
  }();
  return s;
}

// The handlers are rows of their own table, and handlersIds exists in documents alone, so neither
// is a column of the event.
const Schema& EventSchema() {
  static const Schema s = [] {
    Schema s("event", "event");
    s.Id("事件唯一标识").Size(24);
    s.Name("事件名称").Size(100);
    s.Json("settings", "事件配置", DocType::kObject);
    s.Text("type", "事件类型");
    s.RelatedList("handlers", EventHandlerSchema, "handlersIds");
    s.DocOnly("handlersIds", DocType::kTextList);
    s.Finish();
    return s;
  }();
  return s;
}

// Events and handlers refer to each other. Passing EventSchema as a function makes this possible;
// calling it while this static is being built could lead back into the same unfinished
// initialisation.
const Schema& EventHandlerSchema() {
  static const Schema s = [] {
    Schema s("event_handler", "eventHandler");
    s.Id("事件handle唯一标识").Size(24);
    // The unique key column is called "handlername", so it is declared by KeyText with its own
    // name instead of by Name.
    s.KeyText("handlername", "事件handle名称").Size(100).Unique();
    // On the way into a row the message starts with "eventHandlerSchema", so callers that match on
    // the text must expect that form.
    s.Json("settings", "事件handle配置", DocType::kObject).Min1().ToErr("eventHandlerSchema field Settings err, %s");
    s.Text("type", "事件handle类型");
    s.Relation("event", "事件ID", EventSchema).RowKey("eventID");
    s.Finish();
    return s;
  }();
  return s;
}

// Settings, extra and i18nProp are plain text here, while FlowSchema has them as JSON. A draft is
// therefore stored as given, and its content is not parsed or checked by this schema.
const Schema& FlowDraft() {
  static const Schema s = [] {
    Schema s("flow_draft", "flowDraft");
    s.Id("流程草稿唯一标识").Size(24);
    s.Name("流程名称").Size(100);
    s.KeyText("username", "流程用户").Size(100);
    s.Text("flowDraft", "流程画面配置");
    s.Text("settings", "流程配置");
    s.Text("flow", "流程唯一标识").Size(30);
    s.Text("canvas", "流程画面");
    s.Bool("notSaveLog", "是否存日志");
    s.Text("status", "流程状态");
    s.CreateTime("模型创建时间");
    s.ModifyTime("修改时间");
    s.Time("startTime", "开始时间");
    s.Time("endTime", "结束时间");
    s.Text("extra", "额外属性");
    s.Text("i18nProp", "i18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

// Rows are looked up by flow, by job, by state and by user, which is what the four indexes below
// serve.
const Schema& FlowJob() {
  static const Schema s = [] {
    Schema s("flow_job", "flowJob");
    s.Id("流程JOB唯一标识").Size(24);
    s.Text("flow", "流程标识");
    s.Text("config", "配置");
    s.Text("flowJob", "JOB标识");
    s.Text("job", "JOB标识");
    s.Text("element", "流程环节配置");
    s.Text("nextElementId", "下一个节点");
    s.Text("variables", "输出变量");
    s.Text("status", "状态");
    s.Text("user", "用户标识");
    s.Text("elementType", "时间");
    s.Time("timestamp", "时间");
    s.Text("message", "消息");
    s.Time("startTimestamp", "流程执行开始时间");
    s.Carried("projectId", DocType::kText).Nullable().Always();  // written as null when unset
    s.IndexOn("idx_flow_id", false, {"flow"});
    // Serves a search by flowJob, alone or together with job, but not one by job alone, since an
    // index is used from its first column on.
    s.IndexOn("idx_flowJob_job", false, {"flowJob", "job"});
    // The columns begin with status, although the name begins with elementType. A search by status
    // and elementType can use it and then range over or sort by timestamp.
    s.IndexOn("idx_elementType_status_timestamp", false, {"status", "elementType", "timestamp"});
    s.IndexOn("idx_userid", false, {"user"});
    s.Finish();
    return s;
  }();
  return s;
}

// The timestamp is a text column, so it compares as text; values sort by time only while they have
// the same number of digits.
const Schema& FlowLog() {
  static const Schema s = [] {
    Schema s("flow_log", "flowLog");
    s.Id("流程日志唯一标识").Size(24);
    s.Text("flowId", "流程标识");
    s.Text("job", "JOB标识");
    s.Text("element", "流程环节配置");
    s.Text("errorMessage", "错误信息");
    s.Text("variables", "输出变量");
    s.Text("intent", "状态");
    s.Text("timestamp", "时间纳秒");
    s.Finish();
    return s;
  }();
  return s;
}

// The link helper supplies the two ids and the named index, and the lambda adds the columns that
// record the approval itself.
const Schema& FlowTaskUser() {
  static const Schema s = BuildLink("flow_task_user", "flowTaskUser",
                                    {{"flowTaskId", "流程任务唯一标识"}, {"userId", "用户唯一标识"}},
                                    "ix_flow_task_user", [](Schema& s) {
                                      s.Bool("status", "审批状态");
                                      s.Text("referralUserId", "转审用户ID");
                                      s.Time("processTime", "处理时间");
                                      s.Text("message", "审批信息");
                                    });
  return s;
}

// The flow is named by plain text columns and not by a relation, so a record does not load its
// flow.
const Schema& FlowTriggerRecord() {
  static const Schema s = [] {
    Schema s("flow_trigger_record", "flowTriggerRecord");
    s.Id("流程日志唯一标识").Size(24);
    s.Text("flowid", "流程唯一标识").Size(30);
    s.Text("type", "流程类型");
    s.Text("errormessage", "错误信息");
    s.Text("variables", "流程变量");
    s.Text("bpmnprocessid", "bpmn唯一标识");
    s.Int("processdefinitionkey", "流程key");
    s.Text("processinstancekey", "流程实例key");
    // An integer, unlike the text timestamp of FlowLog and the time column of FlowJob, so the
    // three cannot be compared directly.
    s.Int("timestamp", "创建时间");
    s.Text("status", "记录状态");
    s.Text("config", "配置config");
    s.Text("setting", "流程配置");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
