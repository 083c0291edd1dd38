// Backups with their content flags and request bodies, periodic backup plans, background
// tasks, and the archive and clean settings of table data and of warnings.
#include "lib/entity/kinds.h"

namespace entity {

// The flag order here is the key order of the stored text, and a flag not given is written as
// false: {"html":true} becomes {"fileServer":false,"html":true,"mongodb":false,"influxdb":false}.
const ValueRecord& Item() {
  static const ValueRecord r =
      ValueRecord("Item", true).Bool("fileServer").Bool("html").Bool("mongodb").Bool("influxdb");
  return r;
}

const ValueRecord& ExportPara() {
  static const ValueRecord r = ValueRecord("ExportPara", true).Text("name").Rec("item", Item);
  return r;
}

// The zero value has empty texts, a null moduleRules and an item with its four flags false.
const ValueRecord& ImportPara() {
  static const ValueRecord r =
      ValueRecord("ImportPara", true).Text("id").Text("name").Object("moduleRules").Rec("item", Item);
  return r;
}

// A count with its unit, as in {"count":6,"unit":"h"}.
const ValueRecord& Cycle() {
  static const ValueRecord r = ValueRecord("Cycle", true).Int("count").Text("unit");
  return r;
}

namespace {

// A nullable text column that holds "" rather than NULL when not given.
Field& EmptyText(Schema& s, std::string column, std::string comment) {
  // KeyText's field is adjusted in place and returned by reference, so a caller can chain further
  // rules, as path does with Always().
  Field& f = s.KeyText(std::move(column), std::move(comment));
  f.column.not_null = false;
  f.default_empty = true;
  return f;
}

// The archive and clean settings of table data share their columns and rules.
Schema BuildTableDataSetting(bool clean) {
  // Doubles as the prefix of the error texts: a bad archive query reports
  // "archiveTableDataSettingSchema field Query err, ".
  const std::string camel = clean ? "deleteTableDataSettingSchema" : "archiveTableDataSettingSchema";
  Schema s(clean ? "delete_table_data_setting" : "archive_table_data_setting", camel);
  s.Id(clean ? "删除配置唯一标识" : "归档配置唯一标识");
  s.Name(clean ? "删除配置名称" : "归档配置名称");
  s.Int("interval", clean ? "删除周期" : "归档周期");
  // Without Min1 an empty object is kept, so {} is stored as "{}".
  s.Json("query", "归档条件", DocType::kObject).ToErr(camel + " field Query err, %s").FromErr(camel + " field Query err, %s");
  s.Text("table", clean ? "删除工作表记录工作表" : "归档工作表");
  s.Bool("disable", "是否禁用");
  if (clean) s.Bool("hasArchive", "是否删除归档的工作表记录");
  // Min1 makes an empty object count as not given: {} leaves the column NULL, unlike query above.
  s.Json("settings", "前端配置", DocType::kObject)
      .Min1()
      .ToErr(camel + " field settings err, %s")
      .FromErr(camel + " field settings err, %s");
  s.Json("i18nProp", "i18nProp", DocType::kObject)
      .ToErr(camel + " field I18nProp err, %s")
      .FromErr(camel + " field I18nProp err, %s");
  if (clean) s.Int("duration", "保留时长");
  // The error text when FromEntity is handed a null row.
  s.NilError(camel + " is nil");
  s.Finish();
  return s;
}

// Archive and delete settings for warnings differ in their names, their column comments and
// hasArchive, which only the delete table has. Unlike the table data settings, duration is in
// both.
Schema BuildWarningSetting(bool clean) {
  // The archive wording comes first and the delete wording second; swapping them at a call would
  // label the columns of both tables wrongly.
  auto say = [clean](const char* archive, const char* del) { return std::string(clean ? del : archive); };
  Schema s(clean ? "delete_setting" : "archive_setting", clean ? "deleteSetting" : "archiveSetting");
  s.Id(say("归档配置唯一标识", "删除配置唯一标识"));
  s.Name(say("归档配置名称", "删除配置名称"));
  s.Text("range", say("归档范围类型", "删除范围类型"));
  s.Text("type", say("归档报警类型", "删除报警类型"));
  s.Int("interval", say("归档周期", "删除周期"));
  s.Bool("disabled", "是否禁用");
  if (clean) s.Bool("hasArchive", "是否删除归档的报警");
  s.Text("status", "确认状态");
  s.Text("processed", "处理状态");
  s.Text("department", say("归档报警部门", "删除报警部门"));
  s.Text("table", say("归档报警工作表", "删除报警工作表"));
  // Plain text here, whereas the table data settings keep i18nProp as a JSON object.
  s.Text("i18nProp", "i18nProp");
  s.Text("tableData", "表记录条件");
  s.Text("departmentFilter", "或查询");
  s.Text("condition", "选择条件");
  s.Int("duration", "保留时长");
  s.Finish();
  return s;
}

}  // namespace

// The lambda runs once, on the first call, and the static keeps the finished schema for later
// callers. The inner s is the one being built and hides the outer one.
const Schema& BackupSchema() {
  static const Schema s = [] {
    Schema s("backup", "backup");
    s.Id("备份唯一标识");
    s.Name("备份名称", false);
    EmptyText(s, "status", "状态");
    EmptyText(s, "type", "类型(export/import)");
    EmptyText(s, "log", "日志");
    // Always() keeps the key in the document even when the path is "", whereas an empty status,
    // type or log is left out.
    EmptyText(s, "path", "路径").Always();
    // Always() writes null when no list is stored. An empty list is a value of its own and is
    // stored as "[]".
    s.Json("tableIds", "工作表id列表", DocType::kTextList)
        .Always()
        .ToErr("tableIds field marshal err, %s")
        .FromErr("backup field tableIds unmarshal err, %s");
    s.Json("tableTitles", "工作表标题列表", DocType::kTextList)
        .Always()
        .ToErr("tableTitles field marshal err, %s")
        .FromErr("backup field tableTitles unmarshal err, %s");
    // Exists as a column only: a projectId set on the row doesn't appear in the document.
    EmptyText(s, "projectId", "项目ID").NoTo().NoFrom();
    s.Json("item", "备份项目", DocType::kRecord, Item)
        .ToErr("item field marshal err, %s")
        .FromErr("backup field item unmarshal err, %s");
    // A NULL time is written as 0001-01-01T00:00:00Z rather than dropped, so both time keys are
    // present in the document.
    s.CreateTime("创建时间").ZeroWhenNull();
    s.ModifyTime("修改时间", "updateTime").ZeroWhenNull();
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& BackupCycleSchema() {
  static const Schema s = [] {
    Schema s("backup_cycle", "backupCycle");
    s.Id("周期备份唯一标识");
    s.Name("周期备份名称");
    EmptyText(s, "fileName", "文件名称");
    s.Json("item", "周期备份项目", DocType::kRecord, Item)
        .ToErr("item field marshal err, %s")
        .FromErr("backupCycle field item unmarshal err, %s");
    s.Json("cycle", "周期备份次数单位配置", DocType::kRecord, Cycle)
        .ToErr("cycle field marshal err, %s")
        .FromErr("backupCycle field cycle unmarshal err, %s");
    // A false given in the document is stored as false, not NULL, though the marshalled plan
    // leaves the key out.
    s.BoolAlways("disable", "禁用");
    s.Json("i18nProp", "i18nProp", DocType::kObject)
        .ToErr("cycle field I18nProp err, %s")
        .FromErr("backupCycle field I18nProp err, %s");
    // How many of the plan's backups stay; 0 or absent keeps all.
    s.Int("keep", "保留备份份数");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& TaskManagerSchema() {
  static const Schema s = [] {
    Schema s("task_manager", "taskManager");
    s.Id("任务管理唯一标识").Size(30);
    s.Text("mark", "请求唯一标识");
    s.Text("type", "任务管理类型");
    // A bare date is accepted and read as local midnight: 2024-05-01 comes back as
    // 2024-05-01T00:00:00+08:00 in a +08:00 zone. Text that is no time is an error.
    s.Time("startTime", "开始时间").NotNull().Filled();
    s.Relation("creator", "创建者ID", UserSchema).RowKey("creatorID");
    s.Json("content", "任务配置", DocType::kObject).Err("Content");
    s.Text("status", "任务状态");
    s.Double("progress", "进度");
    s.Finish();
    return s;
  }();
  return s;
}

// This and the next three accessors each keep their own static, so the archive and delete variants
// are separate schemas although a pair shares one builder.
const Schema& ArchiveTableDataSettingSchema() {
  static const Schema s = BuildTableDataSetting(false);
  return s;
}

const Schema& DeleteTableDataSettingSchema() {
  static const Schema s = BuildTableDataSetting(true);
  return s;
}

const Schema& ArchiveSetting() {
  static const Schema s = BuildWarningSetting(false);
  return s;
}

const Schema& DeleteSetting() {
  static const Schema s = BuildWarningSetting(true);
  return s;
}

}  // namespace entity
