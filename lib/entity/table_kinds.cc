// Table (model) definitions and the fixed tables that hang off them: dashboard links,
// relations to parent tables, parent record links, focus flags, the fixed part of the
// per-asset feature records and the asset operation records.
#include "lib/entity/kinds.h"

#include "lib/entity/link.h"

namespace entity {

// The stored text lists the keys in the order declared here and writes the unset ones too: a
// document with only get set to "g1" is stored with the other nine operations as empty text.
// Reordering the calls changes the stored text.
const ValueRecord& DataServiceOp() {
  static const ValueRecord r = ValueRecord("DataServiceOp", true)
                                   .Text("create")
                                   .Text("createMany")
                                   .Text("delete")
                                   .Text("deleteMany")
                                   .Text("update")
                                   .Text("updateMany")
                                   .Text("replace")
                                   .Text("get")
                                   .Text("getMany")
                                   .Text("count");
  return r;
}

// Built once, on the first call, as a function-local static, whose initialisation C++ guards
// against concurrent callers. Related schemas are passed as functions, not as finished objects.
// Finish comes last, after the columns and the title index are declared.
const Schema& TableSchema() {
  static const Schema s = [] {
    Schema s("table", "table");
    s.Id("工作表唯一标识");
    s.KeyText("title", "工作表标题");
    s.Json("schema", "字段配置", DocType::kObject);
    s.Json("permission", "权限配置", DocType::kObject);
    // No column holds these ids; the table-to-dashboard pairs have a table of their own, see
    // TableDashboard. ToEntity takes neither the ids nor the dashboard documents into the row, so
    // saving a table row does not save its links.
    s.DocOnly("dashboardIds", DocType::kTextList);
    s.RelatedList("dashboard", DashboardSchema, "dashboardIds");
    s.CreateTime("创建时间");
    // A creator that cannot be shown must not hide the table itself.
    s.Relation("creator", "创建者ID", UserSchema).RowKey("creatorID").Lenient();
    // An empty text in this column reads as an absent key instead of failing as invalid JSON. An
    // empty list in a document is still stored, as [].
    s.Json("function", "功能", DocType::kTextList).SkipEmptyText();
    s.Relation("catalog", "目录ID", CatalogSchema).RowKey("catalogID");
    // Min1 makes an empty object count as no value: {} in a document is stored as NULL.
    s.Json("defaultProperties", "内置字段配置", DocType::kObject).Min1().Err("DefaultProperties");
    s.Double("order", "排序");
    s.Text("showField", "显示字段");
    s.Text("icon", "图标");
    s.Json("draft", "draft", DocType::kObject).Err("Draft");
    s.Json("dataSource", "数据接口配置", DocType::kRecord, DataServiceOp);
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Json("languageType", "语言选择", DocType::kObject).Err("LanguageType");
    // One title per catalog: the index decides between creates of one title at once.
    s.IndexOn(kModelTitleIndex, true, {"title", "catalog"});
    s.Finish();
    return s;
  }();
  return s;
}

// The unique index spans both ids, so the database refuses a second row for the same table and
// dashboard.
const Schema& TableDashboard() {
  static const Schema s = BuildLink("table_dashboard", "tableDashboard",
                                    {{"tableId", "工作表定义唯一标识"}, {"dashboardId", "画面唯一标识"}},
                                    "ix_table_dashboard");
  return s;
}

// All three columns form the unique index: a table may reach the same parent through two different
// relateKey values, but not twice through one. The two table ids are limited to 24 characters, so
// a longer id does not fit these columns.
const Schema& TableRelations() {
  static const Schema s = BuildLink(
      "table_relations", "tableRelations",
      {{"tableId", "工作表唯一标识", 24}, {"relateKey", "工作表关联字段标识"}, {"parentTableId", "父工作表唯一标识", 24}},
      "ix_table_relations");
  return s;
}

// The stored name is table_record_schema, unlike the tableDataParent used on the document side.
// With four columns in the unique index, one record may have several parents, even in the same
// parent table.
const Schema& TableDataParent() {
  static const Schema s = BuildLink("table_record_schema", "tableDataParent",
                                    {{"tableId", "工作表定义唯一标识"},
                                     {"tableDataId", "工作表记录唯一标识"},
                                     {"tableParentId", "父级工作表定义唯一标识"},
                                     {"tableDataParentId", "父级工作表记录唯一标识"}},
                                    "ix_table_data");
  return s;
}

// The callback adds focus outside the three-column unique index, so a user has one row per record
// whatever the flag says: a changed flag has to update that row, as a second insert would collide.
// The flag may be NULL.
const Schema& TableDataStatusFocus() {
  static const Schema s = BuildLink(
      "table_data_focus", "tableDataStatusFocus",
      {{"tableId", "工作表定义唯一标识"}, {"tableDataId", "工作表记录唯一标识"}, {"userId", "用户唯一标识"}},
      "ix_table_data_user_focus", [](Schema& s) { s.Bool("focus", "关注状态"); });
  return s;
}

const Schema& TableRecord() {
  static const Schema s = [] {
    Schema s("table_record", "tableRecord");
    s.Id("id");
    // Size(0) sets no length limit on the stored id, in contrast to the 24 characters in
    // TableRelations.
    s.Relation("tableInfo", "关联工作表", TableSchema).RowKey("tableInfoID").Size(0);
    s.RelationAny("tableData", "关联资产").RowKey("tableDataID");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& Record() {
  static const Schema s = [] {
    Schema s("record", "record");
    s.Id("资产记录标识");
    // The second argument names the field, so the creation time sits in column time rather than
    // createTime.
    s.CreateTime("创建时间", "time");
    s.Text("data", "操作内容");
    s.Text("type", "资产记录类型");
    s.Relation("table", "工作表ID", TableSchema).RowKey("tableID").Size(0);
    s.RelationAny("tableData", "工作表记录ID").RowKey("tableDataID");
    s.Relation("user", "用户ID", UserSchema).RowKey("userID");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
