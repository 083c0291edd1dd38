// The signed-in user's own profile: contact data, home dashboard, main menu and name.
// The user row is written first and the login context after it, so a refused row leaves
// the context as it was.
#include "core/login/errors.h"
#include "core/login/logic_impl.h"
#include "core/permission/errors.h"
#include "core/permission/face/login_contexts.h"
#include "core/user/reads.h"
#include "lib/cache/login_info.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace login::logic {

namespace {

// Adding menu entries needs the add right, removing the delete right, anything else the
// edit right; only the number of entries is compared.
void CheckMenuChange(const json::object& context, const json::value& menu) {
  const json::value* permissions = context.if_contains("permissions");
  if (permissions == nullptr || !permissions->is_array()) {
    throw errors::New400Response(codes::kNoMenuEditRight, "用户无修改菜单权限");
  }
  const json::value* current = context.if_contains("mainmenu");
  if (menu.is_array() && current && current->is_array()) {
    const size_t now = current->get_array().size(), next = menu.get_array().size();
    if (next > now) {
      if (!HoldsText(permissions, "frontSystemMenu.add"))
        throw errors::New400Response(codes::kNoMenuAddRight, "用户无添加菜单权限");
      return;
    }
    if (next < now) {
      if (!HoldsText(permissions, "frontSystemMenu.delete")) {
        throw errors::New400Response(codes::kNoMenuDeleteRight, "用户无删除菜单权限");
      }
      return;
    }
  }
  if (!HoldsText(permissions, "frontSystemMenu.edit"))
    throw errors::New400Response(codes::kNoMenuEditRight, "用户无修改菜单权限");
}

}  // namespace

json::object Auth::ModifyCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                         const std::string& user_id, const json::object& request) const {
  const Impl& impl = *impl_;
  const entity::Row user = impl.deps.users->Get(c, project, user_id);
  json::object context = impl.Contexts().GetUserInfo(c, project, user);

  const json::value* id = context.if_contains("id");
  const json::value* super = context.if_contains("isSuper");
  const bool unchecked = id && id->is_string() &&
                         (id->get_string() == impl.settings.root_user || (super && super->is_bool() && super->get_bool()));
  if (!unchecked) {
    if (const json::value* menu = request.if_contains("mainmenu")) CheckMenuChange(context, *menu);
  }
  if (request.empty()) throw errors::New400Response(codes::kNothingToChange, "用户没修改权限,本次修改内容为空");

  json::object kept;
  for (const auto& [key, value] : request) {
    if (key == "email" || key == "phone" || key == "dashboard" || key == "mainmenu") {
      kept[key] = value;
      context[key] = value;
    } else if (key == "username" && value.is_string()) {
      try {
        impl.deps.user_rows->CheckName(c, project, user_id, value.get_string());
      } catch (const errors::ResponseError& e) {
        auto fields = e.fields();
        fields.field = "username";
        throw errors::ResponseError(fields);
      }
      context["username"] = value;
      kept["name"] = value;
    }
  }

  if (!kept.empty()) {
    // Only the columns of the kept keys are set; the conversion refuses values of the
    // wrong kind before anything is stored.
    const entity::Row converted = entity::UserSchema().ToEntity(kept);
    entity::Row columns;
    for (const auto& [key, value] : kept) {
      const std::string column(key);
      columns.Set(column, converted.Get(column));
    }
    impl.UpdateUser(c, project, user_id, columns, "更新内存信息失败:%s");
  }
  errors::WithCode(permission::codes::kLoginCacheUnread, [&] {
    cache::SetLogin(c, *impl.deps.redis, project, user_id, context);
  });
  return context;
}

}  // namespace login::logic
