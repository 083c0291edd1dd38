/*
 * Describes the user table as one text column per department-type table followed by a fixed list
 * of columns, and uses that description to update the table or to turn a JSON user into a row.
 * Without a document, BuildType gives the full table, as UserStruct and ChangeUserStruct need.
 * GetUserStructData passes the document in, so the type holds only the department columns present
 * there and adapts a few kinds to the values. It first flattens nested members to text, because
 * the row is made from the changed data.
 */
#include "core/user/store/store_dynamic.h"

#include "core/frame/errors.h"
#include "core/user/store.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"

namespace user::store {

namespace {

using entity::Column;
using entity::ColumnType;
using entity::ValueKind;

// `kind` is the form of the value in a row and `type` that of the database column. BuildType may
// replace both for a column whose kind follows the document.
struct Fixed {
  const char* column;
  ValueKind kind;
  ColumnType type;
  const char* comment;
};

// The fixed columns in their order; "id", "password" and "name" get their keys below.
constexpr Fixed kFixed[] = {
    {"id", ValueKind::kText, ColumnType::kText, "唯一标识"},
    {"password", ValueKind::kText, ColumnType::kText, "用户密码"},
    {"name", ValueKind::kText, ColumnType::kText, "用户名称"},
    {"dataSetting", ValueKind::kText, ColumnType::kText, "表记录配置"},
    {"email", ValueKind::kText, ColumnType::kText, "用户邮箱"},
    {"type", ValueKind::kText, ColumnType::kText, "类型"},
    {"openid", ValueKind::kText, ColumnType::kText, "用户openid"},
    {"openName", ValueKind::kText, ColumnType::kText, "用户微信名称"},
    {"nickName", ValueKind::kText, ColumnType::kText, "用户微信昵称"},
    {"dduserid", ValueKind::kText, ColumnType::kText, "钉钉用户ID"},
    {"phone", ValueKind::kText, ColumnType::kText, "电话信息"},
    {"industry", ValueKind::kText, ColumnType::kText, "行业配置"},
    {"permission", ValueKind::kText, ColumnType::kText, "用户权限"},
    {"extra", ValueKind::kText, ColumnType::kText, "额外属性"},
    {"remark", ValueKind::kText, ColumnType::kText, "备注"},
    {"dashboard", ValueKind::kText, ColumnType::kText, "画面id"},
    {"startTime", ValueKind::kText, ColumnType::kText, "有效期起始时间配置"},
    {"pageSetting", ValueKind::kText, ColumnType::kText, "页配置"},
    {"mainmenu", ValueKind::kText, ColumnType::kText, "主页菜单配置"},
    {"shareUserType", ValueKind::kText, ColumnType::kText, "分享画面类型"},
    {"warningFilter", ValueKind::kText, ColumnType::kText, "报警分组配置"},
    {"pwdExpireConfig", ValueKind::kText, ColumnType::kText, "强制修改密码时长配置"},
    {"isSuper", ValueKind::kBool, ColumnType::kBool, "判断用户是否是超级管理员的标志位"},
    {"isShare", ValueKind::kBool, ColumnType::kBool, "判断用户是否是分享用户"},
    {"onlyNode", ValueKind::kBool, ColumnType::kBool, "仅管理个人资产"},
    {"noChildDept", ValueKind::kBool, ColumnType::kBool, "不查看子部门报警数据"},
    {"disabled", ValueKind::kBool, ColumnType::kBool, "禁用"},
    {"binddingtalk", ValueKind::kBool, ColumnType::kBool, "绑定钉钉"},
    {"adminAccess", ValueKind::kBool, ColumnType::kBool, "adminAccess"},
    {"expireUse", ValueKind::kInt, ColumnType::kInt64, "有效时长(秒)"},
    {"expires", ValueKind::kInt, ColumnType::kInt64, "旧有效时长(秒)"},
    {"createTime", ValueKind::kOptTime, ColumnType::kTime, "创建时间"},
    {"timeoutTimeUse", ValueKind::kOptTime, ColumnType::kTime, "分享画面超时时间"},
    {"noOpTimeouttime", ValueKind::kOptTime, ColumnType::kTime, "不操作预期超时时间"},
    {"noOpTimeouttimeAdmin", ValueKind::kOptTime, ColumnType::kTime, "不操作预期超时时间(中台)"},
    {"pwdTimeouttime", ValueKind::kOptTime, ColumnType::kTime, "强制修改密码预期超时时间"},
    {"errorLoginTimeouttime", ValueKind::kOptTime, ColumnType::kTime, "冻结预期超时时间"},
    {"errorLoginTimeouttimeAdmin", ValueKind::kOptTime, ColumnType::kTime, "冻结预期超时时间(中台)"},
};

// Members that are kept as JSON text in a text column. Each is also listed in kFixed as kText, so
// a new member of this sort needs an entry in both lists.
constexpr const char* kJsonMembers[] = {"dataSetting", "email",       "permission",    "extra",
                                        "dashboard",   "startTime",   "pageSetting",   "mainmenu",
                                        "warningFilter", "pwdExpireConfig"};
// Members whose text must be readable as a time before a row is made. "createTime" is not among
// them, so its text is not checked in that step.
constexpr const char* kTimeMembers[] = {"timeoutTimeUse",  "noOpTimeouttime",       "noOpTimeouttimeAdmin",
                                        "pwdTimeouttime",  "errorLoginTimeouttime", "errorLoginTimeouttimeAdmin"};

// The kind a member of the document gives its column; `fallback` when absent or null.
ValueKind KindOf(const json::object* doc, std::string_view key, ValueKind fallback) {
  const json::value* v = doc ? doc->if_contains(key) : nullptr;
  if (!v || v->is_null()) return fallback;
  if (v->is_string()) return ValueKind::kText;
  if (v->is_bool()) return ValueKind::kBool;
  // Must come before is_number, which is true for doubles as well: 1.5 would otherwise be taken
  // for an integer.
  if (v->is_double()) return ValueKind::kFloat;
  if (v->is_number()) return ValueKind::kInt;
  return ValueKind::kJsonText;
}

// The type for the department-type tables given (those of `doc` only, when given).
entity::TableDesc BuildType(const std::vector<json::object>& tables, const json::object* doc) {
  entity::LayoutBuilder b("user");
  for (const auto& t : tables) {
    const json::value* id = t.if_contains("id");
    const json::value* title = t.if_contains("title");
    if (!id || !id->is_string()) continue;
    const std::string tid(id->get_string());
    // Given a document, a table it does not mention adds no column, so the row says nothing about
    // that membership.
    if (doc && !doc->contains(tid)) continue;
    Column c;
    c.name = tid;
    // A membership is stored as JSON text, which GetUserStructData produces before the row is
    // built.
    c.type = ColumnType::kText;
    c.value_kind = ValueKind::kText;
    c.comment = title && title->is_string() ? std::string(title->get_string()) : std::string();
    b.Add(std::move(c));
  }
  for (const auto& f : kFixed) {
    Column c;
    c.name = f.column;
    c.comment = f.comment;
    c.type = f.type;
    c.value_kind = f.kind;
    const std::string_view name = f.column;
    if (name == "id") {
      c.primary_key = true;
      c.not_null = true;
      c.size = 24;
      // The kind follows the document's id, so a numeric id gives an integer column; without a
      // document it is text.
      c.value_kind = KindOf(doc, "id", ValueKind::kText);
    }
    if (name == "password" || name == "name") c.not_null = true;
    if (name == "createTime") c.fill_on_insert = true;
    // The durations follow the value given: 3600 stays an integer, 3600.5 makes the column a
    // float, and an absent or null member keeps the integer.
    if (name == "expireUse" || name == "expires") c.value_kind = KindOf(doc, name, ValueKind::kInt);
    // Derives the column type again only when the document changed the kind to something other
    // than text. An "expireUse" of 3600.5 thus gets the type for kFloat, while the time columns
    // keep kTime because their kind is still the fixed one.
    if (c.value_kind != ValueKind::kText && c.value_kind != f.kind) c.type = entity::LayoutBuilder::TypeOf(c.value_kind);
    b.Add(std::move(c));
  }
  try {
    entity::TableDesc desc = b.Build();
    // The unique indexes of the fixed user table, under their names there.
    for (const auto& index : entity::UserSchemaNoStruct().Table().indexes) {
      if (index.unique && index.columns.size() == 1 &&
          (index.columns[0].name == "id" || index.columns[0].name == "name")) {
        desc.indexes.push_back(index);
      }
    }
    return desc;
  } catch (const entity::LayoutError&) {
    // A department-type table whose id is no safe column name.
    throw errors::Wrap400ErrResponse(std::current_exception(), 400, json::object(),
                                     "部门类型表id不能作为用户表的列名");
  }
}

}  // namespace

UserType::UserType(std::shared_ptr<db::Client> db, std::shared_ptr<const DeptTables> dept_tables)
    : db_(std::move(db)), dept_tables_(std::move(dept_tables)) {}

entity::TableDesc UserType::UserStruct(const ctx::Context& c, std::string_view project) const {
  return BuildType(dept_tables_->GetDeptTypeTable(c, project), nullptr);
}

void UserType::ChangeUserStruct(const ctx::Context& c, std::string_view project) {
  // The whole type is built before the database is touched, so a table id that cannot be a column
  // name stops the update with nothing changed.
  const entity::TableDesc type = UserStruct(c, project);
  logger::Debugf("struct ChangeUserStruct: %d columns", static_cast<int64_t>(type.columns.size()));
  // Runs under a background context, so a cancelled request does not break off the table change;
  // `c` serves only to read the department-type tables.
  db_->UpdateTable(ctx::Background(), project, "user", type);
}

// `data` is taken by value because its members are rewritten below.
UserType::UserStructData UserType::GetUserStructData(const ctx::Context& c, std::string_view project,
                                                     json::object data) const {
  // Read once and used both for flattening and for BuildType, so the columns always match the
  // members that were turned into text.
  const auto tables = dept_tables_->GetDeptTypeTable(c, project);
  for (const auto& t : tables) {
    const json::value* id = t.if_contains("id");
    if (!id || !id->is_string()) continue;
    // Plain text is marshalled too and gains quotes: ["o1"] becomes the text of that list, and o1
    // becomes "o1" with its quotes. Values must therefore arrive unmarshalled, or they would be
    // encoded twice. Null stays null.
    if (json::value* v = data.if_contains(id->get_string()); v && !v->is_null()) *v = json::Marshal(*v);
  }
  for (const char* key : kJsonMembers) {
    if (json::value* v = data.if_contains(key); v && !v->is_null()) *v = json::Marshal(*v);
  }
  for (const char* key : kTimeMembers) {
    const json::value* v = data.if_contains(key);
    if (!v || !v->is_string()) continue;
    const std::string text(v->get_string());
    // The parsed time is dropped: the step only refuses unreadable text, with the bad-time code,
    // and the member keeps its text for RowFromJson.
    errors::WithCode(frame::codes::kBadTimeText, [&] {
      util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local());
    });
  }
  UserStructData out;
  // Comes after the loops and before the row, since RowFromJson reads the flattened data by the
  // columns of this type.
  out.type = BuildType(tables, &data);
  // The record is not logged: it holds the password.
  out.row = entity::RowFromJson(out.type, data);
  return out;
}

}  // namespace user::store
