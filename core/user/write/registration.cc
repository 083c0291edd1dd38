/*
 * Registers the first administrator of a project, together with the records a new project starts
 * from. RegisterAdmin sets up the tables, refuses a project that has users, completes the admin
 * document and hashes its password; RegisterAdminTx then writes admin, settings, role, site,
 * project entry and safe zones in one transaction. Once that succeeds, the token is issued, the
 * login document is put into Redis and the login is logged. The early user count gives the usual
 * refusal, while a duplicate key in the transaction reveals a registration running at the same
 * time; both answer 120190012.
 */
#include "core/user/write/registration.h"

#include <chrono>

#include "core/role/face/role_insert.h"
#include "core/safezone/logic.h"
#include "core/safezone/reads.h"
#include "core/site/reads.h"
#include "core/setting/face/settings_insert.h"
#include "lib/cache/change_notices.h"
#include "core/setting/reads.h"
#include "core/user/face/tenant_settings.h"
#include "core/user/logic_support.h"
#include "core/user/store.h"
#include "core/user/write/change_log.h"
#include "core/user/write/rules.h"
#include "lib/auth/token_authority.h"
#include "lib/crypto/password.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "lib/naming/store_names.h"
#include "lib/redis/client.h"
#include "lib/util/time_value.h"

namespace user::logic {

namespace {

// Used when no warning kinds are configured. The ids are plain strings, and some hold letters that
// are not hex digits, so code must not parse them as UUIDs.
const char* const kBuiltinWarningKinds[][2] = {
    {"ada21497-888f-4f6d-acc3-cb04250d8037", "超限报警"},
    {"61024533-e716-439d-bf3f-e8f2a5c99128", "仪表故障"},
    {"1f849be4-2907-4459-9665-3fda916bf286", "其他报警"},
    {"1d345be4-2567-4764-7890-3ghj278vb342", "数值超限"},
    {"1z875be4-2267-4564-7790-4kij278vb342", "驱动掉线报警"},
    {"1z875xn8-2237-4544-7770-4kix918vb342", "常规表数据报警"},
    {"1z875zt8-2357-4664-7756-4kfg9vzyu672", "采集数据类型不一致"},
};

constexpr std::string_view kAdminRoleId = "63bbe63057ed18243e9d9d02";
constexpr std::string_view kDefaultSiteId = "641d3aab05587f4e04934334";

// A non-empty setting replaces the built-in list as a whole and must be a JSON array: [] gives no
// kinds, while {} throws. This runs inside the registration transaction, so a bad setting makes
// the registration fail.
json::array WarningKinds(const std::string& setting) {
  if (!setting.empty()) {
    json::value v = json::Parse(setting);
    if (!v.is_array()) throw std::invalid_argument("Warningkind is not a JSON list");
    return v.get_array();
  }
  json::array out;
  for (const auto& [id, name] : kBuiltinWarningKinds) {
    out.push_back(json::object{{"id", id}, {"name", name}, {"alert", true}, {"handle", true}, {"show", true},
                               {"fix", true}});
  }
  return out;
}

// A tenant picture reference: paths of the portal and inline PNG images as they are,
// other paths below "/rest".
std::string Picture(const json::object& tenant, std::string_view key) {
  // An absent or non-string value gives an empty string. No separator is added: "/img/a.png"
  // becomes "/rest/img/a.png", while "/portal/a.png" stays as it is.
  const json::value* v = tenant.if_contains(key);
  if (!v || !v->is_string()) return {};
  std::string s(v->get_string());
  if (s.starts_with("/portal") || s.starts_with("data:image/png;base64")) return s;
  return "/rest" + s;
}

}  // namespace

Registration::Registration(const Settings& settings, const Deps& deps, const Rules& rules, const ChangeLog& log)
    : settings_(settings), deps_(deps), rules_(rules), log_(log) {}

Registered Registration::RegisterAdmin(const ctx::Context& c, const std::string& project,
                                       const std::string& remote_addr, json::object admin) {
  auto& store = *deps_.store;
  store.projects().InitTable(c, project);
  const json::value* given_id = admin.if_contains("id");
  if (!given_id || !given_id->is_string() || given_id->get_string().empty()) admin["id"] = settings_.root_user;
  const auto& users = entity::UserSchemaNoStruct();
  // Comes before the password check, so a project with users answers 120190012 even to a request
  // without a password. InitTable runs first because the count reads the user table.
  if (store.projects().CountUsers(c, project) > 0) {
    throw errors::New400Response(120190012, "包含用户数据");
  }
  const json::value* password = admin.if_contains("password");
  if (!password || !password->is_string() || password->get_string().empty()) {
    throw errors::NewResponseWithField(400, "password", 120190005, json::object(), "传入参数中password字段为空");
  }
  // These fields overwrite whatever the request sent, so the caller cannot choose name, permission
  // or status; a "disabled" that was sent is kept.
  admin["name"] = settings_.root_user;
  admin["permission"] = json::array();
  admin["isSuper"] = true;
  // Seconds from now: 3600 gives a timeoutTimeUse one hour ahead in local time. A value that is
  // not a number sets nothing here.
  if (const json::value* expire = admin.if_contains("expireUse"); expire && expire->is_number()) {
    const auto until = LocalNow().Add(std::chrono::seconds(expire->to_number<int64_t>()));
    admin["timeoutTimeUse"] = LocalDateTime(until);
  }
  if (!admin.contains("disabled")) admin["disabled"] = false;
  admin["isFirstLogin"] = false;
  admin["status"] = "active";
  entity::Row row = users.ToEntity(admin);
  // Only the row gets the hash; admin still holds the plain password, so it must not be copied
  // whole into the login document below or into a log.
  row.Set("password", crypto::StoredPassword(row.Text("password"), settings_.password_cost));
  store.projects().PrepareRegistration(c, project);
  try {
    RegisterAdminTx(c, project, std::move(row));
  } catch (...) {
    // Another first registration of the project committed while this one ran.
    if (db::IsDuplicateKey(std::current_exception())) throw errors::New400Response(120190012, "包含用户数据");
    throw;
  }

  const std::string id(admin.at("id").as_string());
  // Issued after the transaction, so a registration that loses the race gets no token.
  const auth::TokenInfo token = deps_.tokens->GenerateToken({std::string(auth::kProjectToken)}, project, id);
  Registered out;
  out.token = token.AuthorizationValue();
  const json::value* dept = admin.if_contains("department");
  const json::value* roles = admin.if_contains("rolesIds");
  const json::value* dashboard = admin.if_contains("dashboard");
  out.login = json::object{{"id", id},
                           {"username", settings_.root_user},
                           {"permissions", json::array()},
                           {"node", json::array()},
                           {"department", dept ? *dept : json::value()},
                           {"departmentIDList", json::object()},
                           {"roles", roles ? *roles : json::value()},
                           {"rolesObjList", roles ? *roles : json::value()},
                           {"token", out.token},
                           {"dashboard", dashboard ? *dashboard : json::value()}};
  deps_.redis->HMSet(naming::LoginHash(project), redisdb::FieldValues{{id, json::Marshal(out.login)}});
  log_.WriteLoginLog(c, project, remote_addr, "登录成功", "登录成功", id, settings_.root_user, {});
  return out;
}

// Takes the row by value because CreateByTx may write into it. The change notice at the end must
// stay after Transaction: sent from inside, it could make an instance reload settings that are not
// yet committed.
void Registration::RegisterAdminTx(const ctx::Context& c, const std::string& project, entity::Row admin) {
  auto& store = *deps_.store;
  store.client().Transaction([&](db::SimpleClient& tx) {
    store.writes().CreateByTx(c, tx, project, &admin);

    json::object warning{{"show_recovery", true},
                         {"show_all", true},
                         {"alarm_sound", true},
                         {"alarm_card", true},
                         {"warningkind", WarningKinds(settings_.warning_kinds)}};
    json::object setting{{"name", ""}, {"warning", std::move(warning)}};
    // Without multi-project mode or a tenant service the two picture keys are left out, not set
    // empty.
    if (settings_.multi_project && deps_.tenant) {
      const json::object tenant = deps_.tenant->QuerySkSetting(c, project);
      logger::Debugf("空间图片查询: %+v", json::Marshal(tenant));
      setting["logo"] = Picture(tenant, "project_logo");
      setting["backgroundImage"] = Picture(tenant, "project_backgroundImage");
    }
    entity::Row setting_row = entity::SettingSchemaNoStruct().ToEntity(setting);
    setting::store::CreateByTx(c, tx, project, &setting_row);

    entity::Row role = entity::RoleSchema().ToEntity(json::object{
        {"id", kAdminRoleId}, {"name", "超级管理员"}, {"description", "超级管理员"}, {"disabled", false}});
    role::logic::CreateByTx(c, tx, project, &role, {});

    site::store::CreateByTx(c, tx, project,
                            entity::SiteSchema().ToEntity(json::object{
                                {"id", kDefaultSiteId},
                                {"name", "默认前台"},
                                {"terminal", "PC"},
                                {"terminalType", ""},
                                {"terminalSize", {{"width", 1440}, {"height", 1024}}},
                                {"isDefault", true}}));

    if (project == "default") {
      // Without settings the built-in application user gets a random key and secret.
      const std::string key = settings_.app_key.empty() ? crypto::NewUUID() : settings_.app_key;
      const std::string secret = settings_.app_secret.empty() ? crypto::NewUUID() : settings_.app_secret;
      // The key becomes the application user's name, and the secret goes through AppSecret before
      // it is stored as the password.
      entity::Row app = entity::UserSchemaNoStruct().ToEntity(
          json::object{{"id", entity::kBuiltinAppId}, {"type", "app"}, {"isSuper", true}, {"name", key},
                       {"appCreator", settings_.root_user}});
      app.Set("password", rules_.AppSecret(secret));
      store.writes().CreateByTx(c, tx, project, &app);
    }

    // On the same transaction, so a registration that is rolled back leaves no project entry
    // behind.
    store::Projects::RegisterProjectByTx(c, tx, project);
    safezone::store::CreateByTx(c, tx, project, safezone::logic::DefaultZones());
  });
  // Whatever an instance kept of the project before it existed (no settings row) is gone.
  deps_.changes(project, "", "");
}

}  // namespace user::logic
