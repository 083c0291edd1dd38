/*
 * Declares the JSON shapes of model definitions, records, data points and alarm rules as member
 * lists on ValueRecord. Each accessor builds its record in a function-local static on first call
 * and then returns the same reference, so there is no start-up order to respect between them.
 * Nested shapes are named by passing the accessor function itself, which lets a record refer to
 * one defined further down. Three builders in the unnamed namespace produce the generic and typed
 * variants from one list, so an edit there reaches several records. Always() and Nullable()
 * qualify the member named just before them, so their place in a chain matters.
 */
#include "lib/entity/model_records.h"

#include "lib/entity/kinds.h"

namespace entity {

namespace {

using R = ValueRecord;

// Kept local because only the "commands" list of Device uses it.
const R& DeviceCommand() {
  static const R r = R("DeviceCommand", false).Text("id").Text("name");
  return r;
}

// The keys a typed model definition shares with the table document (less "dataSource"),
// then its feature parts, typed or generic.
R ModelDefinition(std::string name, bool typed) {
  // The false here leaves empty members out when written, unless they are marked Always(). Records
  // built with true write them anyway.
  R r(std::move(name), false);
  r.Text("id").Text("title").Object("schema").Object("permission").TextList("dashboardIds");
  r.DocList("dashboard", DashboardSchema).Text("createTime").Doc("creator", UserSchema).TextList("function");
  // Nullable() belongs to "order"; a member inserted between the two would take it over.
  r.Doc("catalog", CatalogSchema).Object("defaultProperties").Double("order").Nullable().Text("showField");
  r.Text("icon").Object("draft").Object("i18nProp").Object("languageType");
  r.Object("syncSettings").ObjectList("errorNotice").ObjectList("mutualRules").Text("schemaKey");
  r.TextList("type").TextList("tag");
  // The typed form reads "warning" through WarningRule and writes it even when absent from the
  // input; the generic form takes it as a plain object. The branch sits here so that the member
  // keeps the same place in both lists.
  if (typed) {
    r.Rec("warning", WarningRule).Always();
  } else {
    r.Object("warning");
  }
  r.Object("table").Object("gis").Object("custom").Text("kind").Object("data").Object("style");
  if (typed) {
    r.Rec("computed", Computed).Always().Rec("device", Device).Always();
  } else {
    // Only the generic form knows "instanceDevice". A definition normalized through the typed form
    // loses that key, so the typed form cannot stand in where the whole definition must survive.
    r.Object("computed").Object("device").Object("instanceDevice");
  }
  r.Object("baseModel").Object("extra").ObjectList("devices");
  return r;
}

// The settings of a single record, with the same typed or generic choice for "computed", "device"
// and "warning" as in ModelDefinition. The rest of the list is common to both forms.
R RecordSettings(std::string name, bool typed) {
  R r(std::move(name), false);
  if (typed) {
    r.Rec("computed", Computed).Always();
  } else {
    r.Object("computed");
  }
  r.Object("custom").TextList("departmentIds").DocList("department", DeptSchema).TextList("userIds");
  r.DocList("users", UserSchema);
  if (typed) {
    r.Rec("device", Device).Always();
  } else {
    r.Object("device");
  }
  r.Bool("focus").Bool("online").Bool("disable").Bool("offlined").Bool("hasChild").Bool("off");
  r.Object("hkvideo").Object("dashboard").Object("gis").Object("extra").Object("network");
  if (typed) {
    r.Rec("warning", WarningRule).Always();
  } else {
    r.Object("warning");
  }
  r.Text("timeoutTime").Text("connectTime").Text("modifyTime").Text("status").Text("type").Text("remark");
  // "tags" is declared without a fixed type here, unlike the "tags" of Device and Computed, which
  // are lists of Tag.
  r.Any("tags");
  return r;
}

// kGeneric and kTyped differ only in the settings record. kTypedDept uses the typed settings too,
// and also replaces the two department objects with typed lists.
enum class DataForm { kGeneric, kTyped, kTypedDept };

R ModelRecord(std::string name, DataForm form) {
  R r(std::move(name), false);
  r.Any("id").Text("name").Text("createTime").Doc("creator", UserSchema).TextList("function");
  // Both typed forms share one settings record. It is marked Always(), so "_settings" is written
  // even for a record that has none.
  r.Rec("_settings", form == DataForm::kGeneric ? TableDataSettings : TableDataSettingsStruct).Always();
  r.List("_parent").List("_child").Bool("_hasChild").Text("_table");
  // "_department" and "_deptTableAndField" are not members of the department form, and its three
  // lists are not members of the other two forms.
  if (form == DataForm::kTypedDept) {
    r.RecList("tableSetting", GeneralTable).RecList("tableDataSetting", DataSetting).DocList("users", UserSchema);
  } else {
    r.Object("_department").Object("_deptTableAndField");
  }
  return r;
}

}  // namespace

const R& TableFunctionSchema() {
  static const R r = ModelDefinition("TableFunctionSchema", false);
  return r;
}

const R& TableFunctionSchemaStruct() {
  static const R r = ModelDefinition("TableFunctionSchemaStruct", true);
  return r;
}

// A narrow cut of the typed definition: only the identity, the computed points and the device. The
// counterpart for records below it drops "id" and "title" as well.
const R& TableDeviceComputedStruct() {
  static const R r = R("TableDeviceComputedStruct", false)
                         .Text("id")
                         .Text("title")
                         .Rec("computed", Computed)
                         .Always()
                         .Rec("device", Device)
                         .Always();
  return r;
}

const R& TableRecordDeviceComputedStruct() {
  static const R r =
      R("TableRecordDeviceComputedStruct", false).Rec("computed", Computed).Always().Rec("device", Device).Always();
  return r;
}

const R& TableFunctionDataSchema() {
  static const R r = ModelRecord("TableFunctionDataSchema", DataForm::kGeneric);
  return r;
}

const R& TableFunctionDataSchemaStruct() {
  static const R r = ModelRecord("TableFunctionDataSchemaStruct", DataForm::kTyped);
  return r;
}

const R& TableFunctionDataSchemaStructDept() {
  static const R r = ModelRecord("TableFunctionDataSchemaStructDept", DataForm::kTypedDept);
  return r;
}

const R& TableDataSettings() {
  static const R r = RecordSettings("TableDataSettings", false);
  return r;
}

const R& TableDataSettingsStruct() {
  static const R r = RecordSettings("TableDataSettingsStruct", true);
  return r;
}

// No member is marked Always(), so an empty one is left out, yet the typed parents still write
// "computed" itself.
const R& Computed() {
  static const R r = R("Computed", false)
                         .Bool("auto")
                         .RecList("tags", Tag)
                         .RecList("extraTags", ExtraTag)
                         .Bool("notExtend")
                         .Bool("notOnlineCheck");
  return r;
}

// "settings" is written even for a bare device: {"driver":"modbus"} gains
// "settings":{"network":{},"onlineSetting":{}}, while the empty "commands" stays out.
const R& Device() {
  static const R r = R("Device", false)
                         .Text("driver")
                         .RecList("tags", Tag)
                         .RecList("commands", DeviceCommand)
                         .Rec("settings", DeviceSettings)
                         .Always();
  return r;
}

// The record's own name is "Settings", which differs from the accessor's.
const R& DeviceSettings() {
  static const R r = R("Settings", false)
                         .Double("interval")
                         .Rec("network", Network)
                         .Always()
                         .Rec("onlineSetting", OnlineSetting)
                         .Always();
  return r;
}

const R& Network() {
  static const R r = R("Network", false).Double("timeout").Double("interval");
  return r;
}

const R& OnlineSetting() {
  static const R r = R("OnlineSetting", false).Text("onlineType").Object("settings");
  return r;
}

const R& ExtraTag() {
  static const R r = R("ExtraTag", false).Text("key").Text("value");
  return r;
}

const R& Tag() {
  // Built in a lambda because the loops over keys are statements and cannot be part of one chained
  // expression. Members are grouped by kind, and the loop order is also their order in the record.
  static const R r = [] {
    R r("Tag", false);
    for (const char* key : {"id", "dataType", "type", "name", "policy", "groupname", "unit", "formulaLogic",
                            "statsMethod", "statsTag", "statsInterval", "intervalType"}) {
      r.Text(key);
    }
    // These take a value of whatever JSON type arrives. "fixed" is one of them here, while in
    // ShowSetting the same key is a double.
    for (const char* key : {"value", "interval", "statsVal", "total", "timeBase", "filter", "fixed"}) r.Any(key);
    for (const char* key : {"logic", "mapping", "startTime", "endTime"}) r.Object(key);
    // From here on the members are written even when empty, except "notExtend" and "filterfl",
    // which carry no Always().
    r.Rec("rules", Rules).Always().Bool("notExtend").Bool("filterfl");
    r.Rec("timeoutWarn", GeneralTagTimeoutWarn).Always().Rec("sameValueWarn", GeneralTagTimeoutWarn).Always();
    r.Rec("showSetting", ShowSetting).Always();
    // Absent integers are written as 0. "Timeout" with a capital T is the key as stored, and a
    // text in it makes Normalize throw.
    r.Int("Timeout").Always().Int("time").Always();
    r.Text("jsLogic").Always().Text("remark").Always().Text("valFormat").Always();
    // An absent "itemid" is written as null, since an untyped member has no other empty value.
    r.Any("itemid").Always().Rec("showInTableSetting", ShowInTableSetting).Always();
    return r;
  }();
  return r;
}

// Built with true, so no Always() is needed on the single limits.
const R& Rules() {
  static const R r = R("Rules", true)
                         .Any("llow")
                         .Any("low")
                         .Any("hhigh")
                         .Any("high")
                         .Object("llowSetting")
                         .Object("lowSetting")
                         .Object("hhighSetting")
                         .Object("highSetting")
                         .Object("globalSetting");
  return r;
}

// One shape serves both "timeoutWarn" and "sameValueWarn" of Tag, so a change here alters both.
const R& GeneralTagTimeoutWarn() {
  static const R r = R("GeneralTagTimeoutWarn", true)
                         .Text("ruleid")
                         .Text("level")
                         .Any("warnType")
                         .Text("description")
                         .Any("warnInterval")
                         .Any("isGlobal");
  return r;
}

const R& ShowSetting() {
  static const R r = R("ShowSetting", true).Text("unit").Double("fixed").Text("policy");
  return r;
}

const R& ShowInTableSetting() {
  static const R r =
      R("ShowInTableSetting", true).Bool("showInTable").Any("freshInterval").Object("fieldSchema").Text("selectFieldKey");
  return r;
}

const R& WarningRule() {
  static const R r = R("WarningRule", false).Bool("restrainWarning").RecList("rules", Rule);
  return r;
}

// The alarm rule listed under "rules" of WarningRule, assembled like Tag by loops grouped by kind.
// The "rules" member of Tag is a different shape, the Rules record.
const R& Rule() {
  static const R r = [] {
    R r("Rule", false);
    for (const char* key : {"id", "level", "description", "formulaLogic", "listType", "audio"}) r.Text(key);
    for (const char* key : {"type", "delay", "delayFull", "timesOfPlay"}) r.Any(key);
    r.Object("logic").Double("interval").Double("deadZone");
    for (const char* key : {"disable", "handle", "alert", "once", "onceBeforeRecover"}) r.Bool(key);
    // "extraTags" here holds references with "id", "name" and "table". The member of the same name
    // in Computed holds ExtraTag pairs of "key" and "value", so the two lists are not
    // interchangeable.
    for (const char* key : {"extraTags", "blackList", "whiteList"}) r.RecList(key, ExtraTagForRule);
    r.TextList("fieldName");
    // These five members are written for every rule, even one that sets none of them.
    r.Object("timeoutSetting").Always().Rec("blockSetting", BlockSetting).Always();
    r.Rec("executionSetting", ExecutionSetting).Always().Any("triggerLimit").Always().Any("delayTriggerLimit").Always();
    return r;
  }();
  return r;
}

const R& ExtraTagForRule() {
  static const R r = R("ExtraTagForRule", false).Text("id").Text("name").Rec("table", GeneralTable).Always();
  return r;
}

const R& BlockSetting() {
  static const R r = R("BlockSetting", true).Bool("disable").Text("type").RecList("blockList", ExtraTagForRule);
  return r;
}

const R& ExecutionSetting() {
  static const R r = R("ExecutionSetting", true).Text("cronExpression").Bool("disable");
  return r;
}

const R& RuleDetailOutput() {
  static const R r = R("RuleDetailOutput", true)
                         .Text("id")
                         .Text("type")
                         .Object("settings")
                         .Text("name")
                         .RecList("table", GeneralTable)
                         .RecList("tableData", GeneralDataOutput)
                         .Rec("range", ApplyRange);
  return r;
}

const R& ApplyRange() {
  static const R r = R("ApplyRange", true).Text("type").RecList("tags", RuleTag);
  return r;
}

// Unlike Tag, this is only a reference to a data point: its table, its record, an id and a name.
const R& RuleTag() {
  static const R r = R("RuleTag", true)
                         .Rec("table", GeneralTable)
                         .Rec("tableData", GeneralDataOutput)
                         .Text("id")
                         .Text("name");
  return r;
}

const R& GeneralDataOutput() {
  static const R r = R("GeneralDataOutput", true).Text("id").Text("name").Rec("table", GeneralTable);
  return r;
}

// "id" may be of any JSON type here, whereas OnlineStatus and GeneralDataOutput require a text.
const R& DataIDTableName() {
  static const R r = R("DataIDTableName", true).Any("id").Text("tableId");
  return r;
}

const R& OnlineStatus() {
  static const R r = R("OnlineStatus", true).Text("id").Text("tableId").Int("connectTime").Int("timeoutTime");
  return r;
}

// Built with true, so {"tableId":"t"} is written as {"tableId":"t","data":null,"all":false}.
const R& FilterTableAndData() {
  static const R r = R("FilterTableAndData", true).Text("tableId").List("data").Bool("all");
  return r;
}

const R& TagIdName() {
  static const R r = R("TagIdName", false).Text("id").Text("name");
  return r;
}

const R& GeneralIDName() {
  static const R r = R("GeneralIDName", false).Text("id").Text("name");
  return r;
}

// An empty "id" is left out, but a "value" of 0 is kept, because an untyped 0 does not count as
// empty.
const R& GeneralIDNameValue() {
  static const R r = R("GeneralIDNameValue", false).Text("id").Text("name").Any("value");
  return r;
}

}  // namespace entity
