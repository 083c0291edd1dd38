// Departments (a tree by parent id) and roles.
#include "lib/entity/kinds.h"

namespace entity {

namespace {

Schema BuildDept(bool typed) {
  Schema s("dept", "dept");
  s.Id("部门唯一标识");
  s.Name("部门名称");
  s.Text("fullName", "部门全名");
  if (typed) {
    s.Json("dataSetting", "工作表记录配置", DocType::kRecordList, DataSetting);
  } else {
    s.Json("dataSetting", "工作表记录配置", DocType::kObjectList);
  }
  s.DocOnly("userIds", DocType::kTextList);
  s.RelatedList("users", UserSchema, "userIds").Err("user");
  // Only a parent given as an object with a text id names the parent; the object rides
  // beside the row so that readers of the new row see the parent they were given.
  s.TreeParent("parent", "父级部门").KeepParent().DefaultEmpty();
  s.DocOnly("parentId", DocType::kText);
  s.CreateTime("创建时间");
  s.ModifyTime("修改时间");
  s.Finish();
  return s;
}

}  // namespace

const Schema& DeptSchema() {
  static const Schema s = BuildDept(true);
  return s;
}

const Schema& DeptSchemaNoStruct() {
  static const Schema s = BuildDept(false);
  return s;
}

const Schema& RoleSchema() {
  static const Schema s = [] {
    Schema s("role", "role");
    s.Id("角色唯一标识");
    s.Name("角色名称");
    s.Text("description", "角色描述");
    s.DocOnly("userIds", DocType::kTextList);
    s.RelatedList("users", UserSchema, "userIds").Err("user");
    s.Json("permission", "角色管理的权限", DocType::kTextList);
    s.CreateTime("创建时间");
    s.Json("dashboard", "画面id", DocType::kObject);
    s.Bool("disabled", "是否禁用");
    s.Json("mainmenu", "主页菜单配置", DocType::kObjectList);
    s.Bool("isBlackList", "黑名单权限");
    s.Json("highSetting", "安全区配置", DocType::kObject).Err("HighSetting");
    s.Json("i18nProp", "i18nProp", DocType::kObject).Err("I18nProp");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
