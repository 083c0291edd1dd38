// Catalogs, dashboards, per-user dashboard favourites and saved dashboard versions.
#include "lib/entity/kinds.h"

namespace entity {

namespace json = boost::json;

namespace {

// The page content is stored only when the document gives it as non-empty text.
void DashboardDataTo(const Schema&, const Field& f, const json::object& doc, Row& row) {
  // A value of another type, such as the object {"a":1}, is passed over without an error, as is an
  // empty text. The column then keeps what the row already held, which is null in a new row.
  const json::value* v = doc.if_contains(f.key);
  if (v && v->is_string() && !v->get_string().empty()) row.Set(f.column.name, std::string(v->get_string()));
}

// The text goes straight from the row into the document: a page's data is megabytes.
void DashboardDataFrom(const Schema&, const Field& f, const Row& row, json::object& doc) {
  // The reference points into the row, so the text is copied once, when the document takes it. A
  // null column returns before the key is touched, so the document has no such key.
  const Value& v = row.Get(f.column.name);
  if (IsNull(v)) return;
  const auto* text = std::get_if<std::string>(&v);
  // A stored value that is neither null nor text gives an empty text rather than an error.
  doc[f.key] = text != nullptr ? json::string_view(*text) : json::string_view();
}

}  // namespace

// The schema is built on the first call, and later calls return the same object, so references to
// it stay valid. Related kinds are passed as functions, not called here, so a kind can name
// another that has not been built yet.
const Schema& CatalogSchema() {
  static const Schema s = [] {
    Schema s("catalog", "catalog");
    s.Id("目录唯一标识");
    s.Name("目录名称", false);
    s.Text("type", "类型");
    s.Relation("user", "用户ID", UserSchema).RowKey("userID");
    // A document's parentId alone does not set this column: {"parentId":"c0"} stores an empty
    // parent. In the other direction a row with parent "c1" gives parentId "c1" and no parent
    // object.
    s.TreeParent("parent", "父级部门").ParentIdAlways().DefaultEmpty();
    s.DocOnly("parentId", DocType::kText);
    s.Double("order", "排序");
    s.CreateTime("创建时间");
    s.Relation("site", "站点ID", SiteSchema).RowKey("siteID").FromErr("Catalog field Site err, %s");
    s.Json("i18nProp", "i18nProp", DocType::kObject).FromErr("Catalog field I18nProp err, %s").QuietTo();
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& DashboardSchema() {
  static const Schema s = [] {
    Schema s("dashboard", "dashboard");
    s.Id("画面标识");
    s.Name("画面名称", false);
    s.Text("cover", "画面图标");
    s.Text("needPermission", "需要的权限");
    s.Text("remark", "备注");
    s.Text("draftStatus", "画面草稿状态");
    s.Text("draft", "画面草稿内容");
    // The page text goes through the two functions above instead of a stock conversion; Custom
    // takes no column comment, so it is set on the returned field.
    Field& data = s.Custom("data", "data", DocType::kAny, DashboardDataTo, DashboardDataFrom);
    data.column.comment = "画面数据";
    s.Text("dashboardModel", "dashboardModel");
    s.Bool("focus", "关注").NoTo();  // per-user favourites are rows of dashboard_focus
    s.Bool("isDelete", "回收");
    s.Bool("notShowCode", "不显示验证码");
    s.CreateTime("创建时间");
    s.ModifyTime("修改时间");
    s.Relation("site", "站点ID", SiteSchema).RowKey("siteID").Err("Site");
    s.Relation("user", "用户ID", UserSchema).RowKey("userID");
    // Size 0 overrides the length a relation column otherwise gets, which is 24 for the catalog
    // column below.
    s.Relation("table", "工作表ID", TableSchema).RowKey("tableID").Size(0);
    // The id is stored as text whatever its type: {"id":12} becomes "12", and an object without an
    // id becomes an empty text.
    s.RelationAny("tableData", "工作表记录ID").RowKey("tableDataID");
    s.Relation("catalog", "目录ID", CatalogSchema).RowKey("catalogID");
    // A value of the wrong type does not fail the write. Here [1] is stored as an empty text,
    // while the same value in i18nProp, with the plain QuietTo, leaves null.
    s.Json("settings", "自定义内容", DocType::kObject).Err("Settings").QuietTo(true);
    s.Bool("autosave", "字段保存");
    s.TextAsIs("applyStyle", "应用样式");
    s.Text("resource", "资源");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp").QuietTo();
    s.Finish();
    return s;
  }();
  return s;
}

// The unique index spans the two link texts, so a user has at most one favourite row for a
// dashboard, and the flag is changed on that row.
const Schema& DashboardStatusFocus() {
  static const Schema s = [] {
    Schema s("dashboard_focus", "dashboardStatusFocus");
    s.LinkId();
    s.LinkText("dashboardId", "画面唯一标识");
    s.LinkText("userId", "用户唯一标识");
    s.Bool("focus", "关注状态");
    s.LinkUnique("ix_dashboard_user_focus");
    s.Finish();
    return s;
  }();
  return s;
}

// A createTime given in a document is ignored, even one that is no full time such as "2024", and
// the column stays null in the row.
const Schema& DashboardDraftSchema() {
  static const Schema s = [] {
    Schema s("dashboard_draft", "dashboardDraft");
    s.Id("画面草稿标识");
    s.Text("versionName", "画面草稿版本名称");
    s.Text("remark", "备注");
    s.Text("draft", "画面草稿内容");
    s.Relation("user", "用户ID", UserSchema).RowKey("userID");
    s.Relation("dashboard", "画面ID", DashboardSchema).RowKey("dashboardId");
    s.Text("canvas", "canvas");
    s.Text("username", "用户名称");
    s.CreateTime("创建时间");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
