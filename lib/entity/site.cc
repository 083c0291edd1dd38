// Sites, themes, styles, resource types, translation texts, saved scripts and stored trees.
#include "lib/entity/kinds.h"

namespace entity {

// Holds links to a dashboard and a theme beside its own columns. A linked row that was not fetched
// is left out of the document, and one that cannot be decoded makes the site fail too.
const Schema& SiteSchema() {
  static const Schema s = [] {
    Schema s("site", "site");
    s.Id("站点唯一标识");
    s.Name("站点名称");
    s.Text("terminal", "适配终端");
    s.Text("terminalType", "终端型号");
    s.Json("terminalSize", "终端尺寸", DocType::kObject).Err("TerminalSize");
    // The column is dashboard, but its key in the table description is dashboardId.
    s.Relation("dashboard", "画面ID", DashboardSchema).RowKey("dashboardId");
    s.Relation("theme", "主题ID", ThemeSchema).RowKey("themeID").Err("Theme");
    s.CreateTime("创建时间");
    s.Json("routes", "路由配置", DocType::kObjectList).Err("Routes");
    s.Json("homeRoute", "主路径", DocType::kObject).Err("HomeRoute");
    s.Bool("isDefault", "是否默认");
    // A site always has a settings object, so the front end never meets null.
    s.Json("settings", "参数配置", DocType::kObject).ToRaw().EmptyOnNull();
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& ThemeSchema() {
  static const Schema s = [] {
    Schema s("theme", "theme");
    s.Id("主题唯一标识");
    s.Name("主题名称");
    // A missing config is stored as empty text, not NULL. Empty text is not valid JSON, so the
    // read has to skip it; the document then has no config key.
    s.Json("config", "配置", DocType::kObject).DefaultEmpty().SkipEmptyText();
    s.Text("themeType", "主题类型");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

// An empty object does not survive a round trip: "advanced":{} is absent from the document read
// back.
const Schema& I18NSchema() {
  static const Schema s = [] {
    Schema s("i18n", "i18n");
    s.Id("配置唯一标识");
    s.Json("basic", "基础配置", DocType::kObject).Err("Basic");
    s.Json("advanced", "高级配置", DocType::kObject).Err("Advanced");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& ScriptSettingSchema() {
  static const Schema s = [] {
    Schema s("script_setting", "scriptSetting");
    s.Id("脚本唯一标识");
    s.Name("脚本名称");
    s.Text("content", "content");
    s.Text("description", "description");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& TreeStructSchema() {
  static const Schema s = [] {
    Schema s("tree_struct", "treeStruct");
    s.Id("树形结构唯一标识");
    s.Name("树形结构名称");
    // Text that is not JSON, such as "{not json", is kept and returned as it is. The next two
    // lines change the field in place, so that the column allows NULL and a missing value defaults
    // to empty text.
    Field& data = s.KeyText("data", "配置");  // passed through unparsed
    data.column.not_null = false;
    data.default_empty = true;
    // The nil message spells the name TreeStruct, unlike the treeStruct given to the schema above.
    s.NilError("TreeStruct is nil");
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& StyleSchema() {
  static const Schema s = [] {
    Schema s("style", "style");
    s.Id("唯一标识");
    s.Name("名称");
    // Each object is stored only when it holds at least one key.
    s.Json("code", "代码", DocType::kObject).JsonColumn().Min1();
    // With config {} the column is stored as NULL and the key is missing when the row is read
    // back.
    s.Json("config", "配置", DocType::kObject).JsonColumn().Min1();
    s.Bool("isDark", "是否深色");
    s.Json("primary", "", DocType::kObject).JsonColumn().Min1();
    s.Json("chart", "", DocType::kObject).JsonColumn().Min1();
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& ResourceTypeSchema() {
  static const Schema s = [] {
    Schema s("resource_type", "resourceType");
    s.Id("唯一标识");
    s.Name("名称");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
