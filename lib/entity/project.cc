// Projects and the tenant users who own them. These kinds belong to the tenant service's
// own database; their conversions fail with response errors carrying a business code.
#include "lib/entity/kinds.h"

#include "lib/errors/response_error.h"

namespace entity {

namespace {

struct Codes {
  int64_t field;    // a field that does not convert
  int64_t missing;  // no row
  const char* missing_message;
};

// The field's error wraps the inner error, whose text it keeps.
template <const Codes& kCodes>
void RaiseResponse(const Schema&, const Field* f, const std::string& text, std::exception_ptr inner) {
  if (!f) throw errors::New400Response(kCodes.missing, "%s", kCodes.missing_message);
  if (!inner) inner = std::make_exception_ptr(ConversionError(text));
  throw errors::WrapResponseWithField(inner, 400, f->key, kCodes.field, nullptr, "");
}

constexpr Codes kProjectCodes{110050025, 110050026, "项目对象为空"};
constexpr Codes kTenantUserCodes{110080020, 110080021, "用户对象为空"};

}  // namespace

const Schema& ProjectSchema() {
  static const Schema s = [] {
    Schema s("project", "project");
    s.SetRaise(RaiseResponse<kProjectCodes>);
    s.Id("项目唯一标识").Size(24);
    s.Name("项目名称", false).Size(100);
    // Every project document shows its owner, by id alone.
    Field& user = s.Relation("user", "用户标识", VskUserSchema).NotNull().AlwaysIdDoc();
    user.indexed = false;
    s.TextAsIs("industry", "行业");
    s.TextAsIs("remarks", "备注");
    s.Time("createTime", "模型创建时间").NotNull().ToRaw().FromRaw().Filled();
    s.Bool("default", "状态");
    s.Bool("status", "状态");
    s.TextAsIs("bgColor", "");
    s.TextAsIs("projectType", "");
    s.TextAsIs("planId", "方案id");
    s.Bool("hasSSO", "是否可免密登录");
    s.Json("i18nProp", "i18nProp", DocType::kObject).ToRaw().FromRaw();
    s.DocOnly("url", DocType::kText);
    s.DocOnly("collections", DocType::kTextList);
    s.IndexOn("idx_name_user", false, {"name", "user"});
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& VskUserSchema() {
  static const Schema s = [] {
    Schema s("user", "vskUser");
    s.SetRaise(RaiseResponse<kTenantUserCodes>);
    s.Id("用户唯一标识").Size(24);
    s.Name("用户名称").Size(100);
    s.KeyText("password", "用户密码").Size(50);
    s.DocOnly("password1", DocType::kText);
    s.KeyText("ak", "ak");
    s.KeyText("sk", "sk");
    s.Int("type", "用户类型");
    s.TextAsIs("industry", "行业");
    s.TextAsIs("telephone", "电话");
    s.TextAsIs("company", "公司");
    s.TextAsIs("remarks", "备注");
    s.Time("createTime", "模型创建时间").NotNull().ToRaw().FromRaw().Filled();
    s.Bool("status", "状态");
    s.Json("privileges", "权限", DocType::kIntList).ToRaw().FromRaw();
    s.DocOnly("projects", DocType::kDocList, nullptr, ProjectSchema);
    s.Finish();
    return s;
  }();
  return s;
}

const Schema& ProjectRegistration() {
  static const Schema s = [] {
    Schema s("project_registration", "projectRegistration");
    s.Id("项目唯一标识");
    s.CreateTime("注册时间");
    s.Finish();
    return s;
  }();
  return s;
}

}  // namespace entity
