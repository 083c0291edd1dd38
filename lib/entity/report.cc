// Reports, report copies (one copied content object in place of the data list) and the
// per-user favourite mark.
#include "lib/entity/kinds.h"
#include "lib/entity/link.h"

namespace entity {

namespace {

// One field list serves both kinds, so a field added here reaches both tables, and the order of
// the calls is the order of the keys in a document.
Schema BuildReport(bool copy) {
  const DocType obj = DocType::kObject;
  Schema s(copy ? "report_copy" : "report", copy ? "reportCopy" : "report");
  s.Id("报表唯一标识");
  // The name and start time are shown even when empty.
  Field& name = s.Name("报表名称");
  // Overrides what Name() chose, a key text; the column itself stays not-null.
  name.rule = FieldRule::kTextAsIs;
  name.nullable = true;
  s.TextAsIs("interval", "报表周期").Size(100);
  s.Int("interval_num", "周期间隔");
  s.TextAsIs("type", "统计类型").Size(100);
  s.TextAsIs("reportType", "报表类型").Size(100);
  s.TextAsIs("canEdit", "查看可编辑").Size(100);
  s.TextAsIs("startTime", "起始时间").Size(100).DefaultEmpty();
  s.Time("createTime", "创建时间").NotNull().Filled();
  // CatalogSchema and the like are passed as functions, not called here, so building this schema
  // does not build theirs in the middle of it.
  s.Relation("catalog", "目录ID", CatalogSchema).RowKey("catalogID");
  s.Relation("tableInfo", "工作表ID", TableSchema).RowKey("tableInfoID");
  // A carried value may be JSON text, decoded when the document is made; text that does not parse
  // fails the row.
  s.RelationAny("tableData", "工作表记录ID").RowKey("tableDataID").DecodeCarried();
  s.Json("table", "自定义属性", obj);
  s.Relation("creator", "创建者ID", UserSchema).RowKey("creatorID");
  s.Relation("modifyUser", "修改者ID", UserSchema).RowKey("modifyUserID");
  s.Relation("exportUser", "导出者ID", UserSchema).RowKey("exportUserID");
  s.Relation("printUser", "打印者ID", UserSchema).RowKey("printUserID");
  s.Time("modifyTime", "修改时间");
  s.Time("printTime", "打印时间");
  s.Time("exportTime", "导出时间");
  if (copy) {
    // The label replaces the key in error texts: "reportCopySchema field Data err, ".
    s.Json("data", "副本数据", obj).Err("Data");
  } else {
    s.Json("dataList", "dataList", DocType::kObjectList).Err("DataList");
  }
  s.Json("i18nProp", "i18nProp", obj).Err("I18nProp");
  s.DocOnly("focus", DocType::kBool).Nullable();  // the reader's favourite mark, set by the logic
  s.Finish();
  return s;
}

}  // namespace

const Schema& ReportSchema() {
  static const Schema s = BuildReport(false);
  return s;
}

const Schema& ReportCopySchema() {
  static const Schema s = BuildReport(true);
  return s;
}

// One row joins a reportId to a userId, so the mark is kept apart from the report's own columns.
const Schema& ReportStatusFocus() {
  static const Schema s = BuildLink("report_focus", "reportStatusFocus",
                                    {{"reportId", "报表唯一标识"}, {"userId", "用户唯一标识"}}, "ix_report_user_focus");
  return s;
}

}  // namespace entity
