// Users, their role and department links, and the small value records that user and
// department documents embed.
#include "lib/entity/kinds.h"

#include "lib/entity/link.h"

namespace entity {

const ValueRecord& PwdExpireConfig() {
  static const ValueRecord r = ValueRecord("PwdExpireConfig", true).Bool("hasPwdExpire").Int("pwdExpire");
  return r;
}

const ValueRecord& GeneralTable() {
  static const ValueRecord r = ValueRecord("GeneralTable", true).Text("id").Text("title");
  return r;
}

const ValueRecord& GeneralIDNameInterface() {
  // The id is declared with Any, not with Text as in GeneralTable, so it is not bound to text.
  static const ValueRecord r = ValueRecord("GeneralIDNameInterface", false).Any("id").Text("name");
  return r;
}

const ValueRecord& DataSetting() {
  // Embeds the two records above: table holds one GeneralTable and selectRecord a list of
  // GeneralIDNameInterface, so a change to either also changes what tableDataSetting accepts in
  // the typed user form.
  static const ValueRecord r = ValueRecord("DataSetting", true)
                                   .Rec("table", GeneralTable)
                                   .Text("selectType")
                                   .RecList("selectRecord", GeneralIDNameInterface)
                                   .Object("query");
  return r;
}

namespace {

// The two user documents differ in how table settings are typed and in the password:
// the typed form, which every reader outside user management sees, never shows the
// password or the password history.
Schema BuildUser(bool typed) {
  // Both forms name the same table and declare the same columns, so a field added outside the
  // typed branches lands in both. Splitting a column between the branches would make the two
  // schemas describe different tables.
  Schema s("user", "user");
  s.Id("用户唯一标识");
  s.Name("用户名称");
  // The reference is kept so that the typed form alone can hide the field; the column itself is
  // declared either way.
  Field& password = s.KeyText("password", "用户密码");
  if (typed) password.Hidden();
  s.Bool("isSuper", "判断用户是否是超级管理员的标志位");
  s.Bool("isShare", "判断用户是否是分享用户");
  if (typed) {
    s.Json("tableSetting", "管理表", DocType::kRecordList, GeneralTable).SkipEmptyText().Err("TableSetting");
    s.Json("tableDataSetting", "管理表记录", DocType::kRecordList, DataSetting).SkipEmptyText().Err("TableDataSetting");
  } else {
    // The entries stay plain objects here, with no value record to fix their keys. Column,
    // empty-text handling and error label match the typed branch and have to change together with
    // it.
    s.Json("tableSetting", "管理表", DocType::kObjectList).SkipEmptyText().Err("TableSetting");
    s.Json("tableDataSetting", "管理表记录", DocType::kObjectList).SkipEmptyText().Err("TableDataSetting");
  }
  s.Text("email", "用户邮箱");
  s.Text("type", "类型");
  // Who made an application user; only the service writes it (see ActsForService).
  s.Text("appCreator", "应用创建者");
  s.Text("openid", "用户openid");
  s.Text("openName", "用户微信名称");
  s.Text("nickName", "用户微信昵称");
  s.Text("dduserid", "钉钉用户ID");
  s.Text("phone", "电话信息");
  s.Text("industry", "行业配置");
  s.Json("permission", "用户权限", DocType::kTextList).Min1();
  s.CreateTime("用户创建时间");
  // Text that does not parse here fails the conversion of the whole user. A table's creator
  // relation is lenient and then shows an empty object instead.
  s.Json("extra", "额外属性", DocType::kObject);
  s.Text("remark", "备注");
  s.Bool("onlyNode", "仅管理个人资产");
  s.Int("expireUse", "有效时长(秒)");
  s.Int("expires", "旧有效时长(秒)");
  s.Json("dashboard", "画面id", DocType::kObject);
  s.Json("startTime", "有效期起始时间配置", DocType::kObject);
  s.Bool("noChildDept", "不查看子部门报警数据");
  s.Bool("disabled", "禁用");
  s.Bool("binddingtalk", "绑定钉钉");
  s.Bool("adminAccess", "adminAccess");
  s.Json("pageSetting", "页配置", DocType::kObject);
  s.Json("mainmenu", "主页菜单配置", DocType::kObjectList);
  s.Text("shareUserType", "分享画面类型");
  s.Time("timeoutTimeUse", "分享画面超时时间");
  s.Json("warningFilter", "报警分组配置", DocType::kObjectList);
  // The no-operation deadline has two columns, this one and the Admin one, and the login freeze
  // below is split the same way; the forced password change has a single column. Setting one of a
  // pair leaves the other as it was.
  s.Time("noOpTimeouttime", "不操作预期超时时间");
  s.Time("noOpTimeouttimeAdmin", "不操作预期超时时间(中台)");
  s.Time("pwdTimeouttime", "强制修改密码预期超时时间");
  s.Json("pwdExpireConfig", "强制修改密码时长配置", DocType::kRecord, PwdExpireConfig).ZeroWhenNull();
  // Err sets the name used in conversion errors; the key and the column keep the spelling of the
  // first argument.
  s.Json("pwdExpireConfigSetting", "强制修改密码时长前端配置", DocType::kObject).Err("PwdExpireConfigSetting");
  s.Time("errorLoginTimeouttime", "冻结预期超时时间").Err("ErrorLoginTimeouttime");
  s.Time("errorLoginTimeouttimeAdmin", "冻结预期超时时间(中台)").Err("ErrorLoginTimeouttimeAdmin");
  s.Json("custom", "custom", DocType::kObject).JsonColumn().Err("Custom");
  // In-process readers always find these three objects; the JSON form leaves them out empty.
  s.Json("settings", "配置", DocType::kObject).ToRaw().EmptyOnNull();
  s.Bool("bindwechatee", "绑定企业微信");
  s.Text("wechateeuserid", "企业微信用户ID");
  // FromErr gets the complete message, with %s as the place for the cause, where Err gives just
  // the field's name.
  s.Json("tableFieldsSetting", "tableFieldsSetting", DocType::kObject).ToRaw().EmptyOnNull().FromErr(
      "user field TableFieldsSetting err, %s");
  s.Json("tableSizeSetting", "tableSizeSetting", DocType::kObject).ToRaw().EmptyOnNull().FromErr(
      "user field TableSizeSetting err, %s");
  s.Text("status", "状态");
  s.Bool("isFirstLogin", "是否初次登录");
  s.Json("allPermission", "全部权限", DocType::kTextList).Min1().Err("AllPermission");
  s.Time("sleepTimeouttime", "sleepTimeouttime").Err("SleepTimeouttime").Always();
  s.Text("examineType", "examineType").Always();
  s.Text("examineStatus", "examineStatus").Always();
  s.Json("examineObj", "examineObj", DocType::kObject).Err("ExamineObj").Always();
  s.Text("examineFinal", "examineFinal").Always();
  s.Json("highSetting", "安全区配置", DocType::kObject).Err("HighSetting");
  // The history needs the same treatment as the password, or the typed form would still reveal old
  // ones. Hidden is applied before the next field is declared, so the reference is not held across
  // further additions.
  Field& history = s.Json("oldPwdList", "历史密码", DocType::kTextList).Min1().Err("OldPwdList");
  if (typed) history.Hidden();
  // Role and department ids have no column in the user table; the links are rows of UserRole and
  // UserDept. Each DocOnly key is named again in the RelatedList call after it, so the two
  // spellings must agree.
  s.DocOnly("rolesIds", DocType::kTextList);
  s.RelatedList("roles", RoleSchema, "rolesIds");
  s.DocOnly("departmentIds", DocType::kTextList);
  s.RelatedList("department", DeptSchema, "departmentIds");
  // Password change fields: documents carry them to the logic, rows never do.
  s.DocOnly("old_password", DocType::kText).Always();
  s.DocOnly("new_password", DocType::kText).Always();
  s.DocOnly("password2", DocType::kText).Always();
  s.Finish();
  return s;
}

}  // namespace

// Other schemas relate to users through this form, such as the creator of a table, so an embedded
// user document carries no password either.
const Schema& UserSchema() {
  static const Schema s = BuildUser(true);
  return s;
}

// Documents of this form contain password and oldPwdList, so they should not be handed to readers
// outside user management.
const Schema& UserSchemaNoStruct() {
  static const Schema s = BuildUser(false);
  return s;
}

// The order of the checks decides the result: type first, then the disabled flag, then identity.
// Because disabled is tested before the id, the built-in app loses its standing too once it is
// disabled.
bool ActsForService(const Row& user, std::string_view root_user) {
  if (user.Text("type") != "app") return false;
  // get_if gives null when the column holds no bool, so a user whose flag was never set counts as
  // enabled.
  const bool* disabled = std::get_if<bool>(&user.Get("disabled"));
  if (disabled != nullptr && *disabled) return false;
  if (user.Text("id") == kBuiltinAppId) return true;
  // Without the test for an empty root_user, an app with an empty appCreator would compare equal
  // to it and be accepted.
  return !root_user.empty() && user.Text("appCreator") == root_user;
}

// One row per user and role. A user's roles are the set of these rows, so granting the same role
// again collides with the unique index.
const Schema& UserRole() {
  static const Schema s =
      BuildLink("user_role", "userRole", {{"userId", "用户唯一标识"}, {"roleId", "角色唯一标识"}}, "ix_user_role");
  return s;
}

// The table of the department belongs to the link, so the same departmentId under two department
// tables makes two separate rows for one user. Code that removes a membership has to match tableId
// as well, or it removes both.
const Schema& UserDept() {
  static const Schema s = BuildLink(
      "user_dept", "userDept",
      {{"userId", "用户唯一标识"}, {"departmentId", "部门唯一标识"}, {"tableId", "部门工作表唯一标识"}},
      "ix_user_dept");
  return s;
}

}  // namespace entity
