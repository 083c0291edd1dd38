/*
 * Creates temporary share users and answers with a project token for them. Both entry points first
 * refuse a caller who is itself a share user, then read the request, and return an empty token
 * when no new user is asked for. Otherwise they gather a ShareUser, hold it against the caller's
 * own rights, draw its name, password and end time, store it with its links, and finish with the
 * token and login context. The grant check has to precede the store, so that a refused request
 * leaves no user behind. ProjectTokens supplies the function that issues the token and caps it at
 * the share's lifetime.
 */
#include "core/login/share/logic.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <boost/json/value_from.hpp>

#include "core/dashboard/reads.h"
#include "core/dept/logic.h"
#include "core/frame/ports/user_cache.h"
#include "core/login/project_settings.h"
#include "core/oplog/face/writer.h"
#include "core/permission/face/login_contexts.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/auth/factory.h"
#include "lib/cache/change_notices.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/login_info.h"
#include "lib/crypto/password.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"
#include "lib/util/numbers.h"
#include "lib/json/fields.h"

namespace login::share {

namespace {

constexpr int64_t kDefaultLifetime = 1209600;  // 14 days
// Compared as an exact text with the "name" of a role document, so a role of this name asks for a
// super user whatever its id is.
constexpr std::string_view kSuperRole = "超级管理员";
// Written as both the message and the type of a log entry, so a search for share entries by type
// depends on this text.
constexpr std::string_view kShareLog = "分享画面";
// The keys of a user document that grant rights beyond roles and departments.
constexpr std::string_view kGrantKeys[] = {"permission", "tableSetting", "tableDataSetting", "warningFilter"};

// A missing member, the text "true" and the number 1 all count as false.
bool IsTrue(const json::value* v) { return v && v->is_bool() && v->get_bool(); }

// "user"."isSuper" is the boolean true.
bool AsksSuper(const json::object& request) {
  const json::value* user = request.if_contains("user");
  return user && user->is_object() && IsTrue(user->get_object().if_contains("isSuper"));
}

// The request read as a user document: its members must have the kinds of the user's, and
// "roles" holds role documents.
void CheckUserDocument(const json::object& request) {
  try {
    // A copy, so that turning 3600.0 into 3600 leaves the request as it came. WholeSeconds makes
    // the same allowance when the lifetime is read.
    json::object whole = request;
    // Whole numbers read from a body may come as doubles; only a fraction fails.
    for (const char* key : {"expireUse", "expires"}) {
      json::value* v = whole.if_contains(key);
      if (v && v->is_double() && std::trunc(v->get_double()) == v->get_double()) *v = static_cast<int64_t>(v->get_double());
    }
    // Run for its checks alone; the entity is thrown away.
    entity::UserSchema().ToEntity(whole);
  } catch (const errors::ResponseError&) {
    // An error that already carries its answer goes through unchanged; the next handler would wrap
    // it in another code.
    throw;
  } catch (const std::exception& e) {
    throw errors::New400Response(100020001, "解析请求参数发生错误 - %s", e.what());
  }
  if (const json::value* roles = request.if_contains("roles"); roles && !roles->is_null()) {
    // An empty list passes, as all_of holds for no elements.
    const bool documents = roles->is_array() && std::all_of(roles->get_array().begin(), roles->get_array().end(),
                                                            [](const json::value& r) { return r.is_object(); });
    if (!documents) throw errors::New400Response(100020001, "解析请求参数发生错误 - %s", "roles");
  }
}

bool NamesSuperRole(const json::object& request) {
  const json::value* roles = request.if_contains("roles");
  if (!roles || !roles->is_array()) return false;
  return std::any_of(roles->get_array().begin(), roles->get_array().end(), [](const json::value& r) {
    return r.is_object() && json::TextAt(r.get_object(), "name") == kSuperRole;
  });
}

// Role ids: a list of texts, or the texts of a loose list (documents drop out).
std::vector<std::string> RoleIdTexts(const json::value* roles) {
  if (!roles || !roles->is_array()) return {};
  // A list that cannot be read as texts gives no ids instead of an error.
  return util::loose::InterfaceListToStringList(roles->get_array()).value_or(std::vector<std::string>());
}

// The "id" of each role document, in order.
std::vector<std::string> RoleDocumentIds(const json::value* roles) {
  std::vector<std::string> ids;
  if (!roles || !roles->is_array()) return ids;
  for (const auto& r : roles->get_array()) {
    if (r.is_object()) ids.push_back(json::TextAt(r.get_object(), "id"));
  }
  return ids;
}

std::string LocalDateTime(const util::timex::Time& t) {
  // The fields are those of the zone `t` carries, so the caller picks the zone. Padding keeps the
  // width fixed (month 3 becomes 03), so the texts sort in order of time.
  const auto f = t.Fields();
  return format::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// A lifetime member: a number of seconds, fractions dropped (Part of the record share), or
// a text of one.
int64_t Seconds(const json::value& v) { return static_cast<int64_t>(util::number::GetFloat(v)); }

// A lifetime member of the dashboard share: a whole number.
int64_t WholeSeconds(const json::value& v, std::string_view key) {
  // 3600 and 3600.0 are both taken; 1.5 and the text "3600" end in the 400 below.
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<int64_t>(v.get_uint64());
  if (v.is_double() && std::trunc(v.get_double()) == v.get_double()) return static_cast<int64_t>(v.get_double());
  throw errors::New400Response(100020001, "解析请求参数发生错误 - %s", std::string(key));
}

struct Link {
  // `table` is the id of the department-type model the department belongs to, or empty for a
  // built-in department. CheckGrants looks up the pair, so the same id under another model is a
  // different grant.
  std::string department, table;
};

// What a new share user is made of.
struct ShareUser {
  json::object doc;  // the user document to store (its id, name and password set)
  std::string name;  // the generated name
  std::vector<std::string> role_ids;
  std::vector<Link> links;
  // Set by the "isSuper" flag or by a role with the super role's name; either way the caller must
  // be a super user.
  bool super = false;
  // In seconds. It sets the end time stored with the user and the upper bound of its token.
  int64_t lifetime = 0;
};

}  // namespace

// Holds the steps both kinds of share are built from, so that they differ in how they read a
// request and not in how a user is made. The order is Links, ReadCaller, CheckGrants, Draw, Store,
// Finish.
struct Shares::Impl {
  Deps deps;

  // The caller's login context and user document; a failure is answered as it is.
  struct Caller {
    // Gives CheckGrants the caller's role ids and its "departmentIDList".
    json::object context;
    // Gives CheckGrants the caller's id and its own grant settings.
    json::object user;
    bool super = false;
  };
  Caller ReadCaller(const ctx::Context& c, const std::string& project, const std::string& caller_id) const {
    const entity::Row row = deps.users->Get(c, project, caller_id);
    Caller out;
    out.context = deps.contexts->GetUserInfo(c, project, row);
    out.user = entity::UserSchema().FromEntity(row);
    // The configured root user counts as super even when its context lacks the flag.
    out.super = caller_id == deps.root_user || IsTrue(out.context.if_contains("isSuper"));
    return out;
  }

  // A caller who is not a super user grants nothing it lacks: no super share user, only
  // its own roles, departments among its own or below them, and only entries of its own
  // permission, table and warning settings. Anything else is 401 before anything is made.
  void CheckGrants(const ctx::Context& c, const std::string& project, const Caller& caller, const ShareUser& u,
                   const json::object* passed_on) const {
    // A super caller may also pass on roles and departments it has no link to.
    if (caller.super) return;
    if (u.super) throw errors::ErrNoPerm;
    const std::vector<std::string> own_roles = RoleIdTexts(caller.context.if_contains("roles"));
    for (const auto& id : u.role_ids) {
      if (std::find(own_roles.begin(), own_roles.end(), id) == own_roles.end()) throw errors::ErrNoPerm;
    }
    std::set<std::pair<std::string, std::string>> held;  // (model id, department id)
    if (const json::value* lists = caller.context.if_contains("departmentIDList"); lists && lists->is_object()) {
      // The context lists departments by model: {"m1": ["a", "b"]} becomes the pairs (m1, a) and
      // (m1, b).
      for (const auto& [model, ids] : lists->get_object()) {
        for (const auto& id : RoleIdTexts(&ids)) held.emplace(std::string(model), id);
      }
    }
    bool built_in_read = false;
    for (const auto& link : u.links) {
      // The caller's built-in departments are read at the first link that needs them, and once at
      // most. With the caller in d1 and d3 below d1, a link to d3 passes and one to an unrelated
      // d2 is refused.
      if (link.table.empty() && !built_in_read) {
        built_in_read = true;
        std::vector<std::string> own;
        for (const auto& l : deps.users->QueryUserDept(c, project, {json::TextAt(caller.user, "id")})) {
          // Links with a table id belong to a model's departments, so the recursion starts from
          // the built-in ones alone.
          if (l.Text("tableId").empty()) own.push_back(l.Text("departmentId"));
        }
        for (auto& id : dept::logic::RecursionFindAssetByDept(c, project, *deps.db, own)) held.emplace("", id);
      }
      if (!held.contains({link.table, link.department})) throw errors::ErrNoPerm;
    }
    // The record share passes null, since it copies none of the grant keys into the user document.
    if (passed_on == nullptr) return;
    for (std::string_view key : kGrantKeys) {
      const json::value* asked = passed_on->if_contains(key);
      if (!asked || asked->is_null()) continue;
      const json::value* own = caller.user.if_contains(key);
      if (!asked->is_array()) {
        // A value that is not a list cannot be checked entry by entry, so it must equal the
        // caller's own in full.
        if (!own || *own != *asked) throw errors::ErrNoPerm;
        continue;
      }
      for (const auto& entry : asked->get_array()) {
        // Entries are compared as whole JSON values. A caller holding ["a", "b"] may pass on ["a"]
        // or an empty list, but not ["a", "c"].
        const bool held_entry = own && own->is_array() &&
                                std::find(own->get_array().begin(), own->get_array().end(), entry) !=
                                    own->get_array().end();
        if (!held_entry) throw errors::ErrNoPerm;
      }
    }
  }

  // The department links of the request: one per id under each department-type model's
  // key, and under "department" with no model when no model has that id.
  std::vector<Link> Links(const ctx::Context& c, const std::string& project, json::object& request,
                          std::vector<std::string>* built_in) const {
    std::vector<std::string> models;
    // A model counts as department-type when its "function" matches dataAuth. Its id doubles as
    // the request key under which its departments are given.
    for (const auto& row : db::ReadKind(*deps.db, c, project, entity::TableSchema(),
                                        db::Where("function", json::object{{"$regex", "dataAuth"}}),
                                        json::object{{"id", 1}})) {
      models.push_back(row.Text("id"));
    }
    std::vector<Link> links;
    bool named_department = false;
    for (const auto& model : models) {
      // A model with this id takes over the "department" key, and the block after the loop must
      // then not read the same ids again as built-in ones.
      named_department = named_department || model == "department";
      if (!request.contains(model)) continue;
      try {
        // Rewrites the request in place. The dashboard share copies the request into the user
        // document after this call, so the document gets the rewritten form.
        util::loose::FormatObjectToIDListMap(&request, model, "id");
      } catch (const std::exception& e) {
        throw errors::New400Response(400, "%s", e.what());
      }
      const json::value& v = request.at(model);
      auto add = [&](const json::value& id) {
        // One blank or non-text id refuses the whole request; nothing has been stored at this
        // point.
        if (!id.is_string() || id.get_string().empty()) {
          throw errors::New400ErrResponse(120190011, json::object{{"table", model}}, "部门类型表(%s)id为空", model);
        }
        links.push_back({std::string(id.get_string()), model});
      };
      // A single id may stand bare instead of in a list.
      if (v.is_array()) {
        for (const auto& id : v.get_array()) add(id);
      } else if (v.is_string()) {
        add(v);
      }
    }
    if (!named_department) {
      for (auto& id : RoleIdTexts(request.if_contains("department"))) {
        // The copy into the links has to come first, as the next line moves the id away.
        links.push_back({id, ""});
        built_in->push_back(std::move(id));
      }
    }
    return links;
  }

  // A new user's name, password and end time.
  void Draw(ShareUser& u) const {
    try {
      // Overwrites any name, password, id or type the request brought along, so Draw has to run
      // after doc has been filled from the request.
      u.name = crypto::RandomIdentifier();
      u.doc["name"] = u.name;
      // Nobody knows the password: a random identifier, stored as any password is.
      u.doc["password"] = crypto::StoredPassword(crypto::RandomIdentifier(), deps.password_cost);
    } catch (const std::exception& e) {
      throw errors::New400Response(400, "%s", e.what());
    }
    u.doc["id"] = crypto::NewObjectID();
    // Taken from the injected clock and stored as local time without a zone: at 10:00:00 a
    // lifetime of 90 gives 10:01:30.
    const auto ends = util::timex::Time(deps.clock(), util::timex::Zone::Local()).Add(std::chrono::seconds(u.lifetime));
    u.doc["timeoutTimeUse"] = LocalDateTime(ends);
    u.doc["isShare"] = true;
    // RefuseShareCaller recognises a share user by this text.
    u.doc["type"] = "share";
    // Taken from the flag CheckGrants has checked, replacing a top-level "isSuper" copied from the
    // request.
    u.doc["isSuper"] = u.super;
  }

  // The user row and its links in one transaction.
  void Store(const ctx::Context& c, const std::string& project, const ShareUser& u) const {
    const std::string id = json::TextAt(u.doc, "id");
    const auto& users = entity::UserSchemaNoStruct();
    entity::Row row = users.ToEntity(u.doc);
    // Set on the row directly, so the stored hash does not hang on how ToEntity treats the key.
    row.Set("password", json::TextAt(u.doc, "password"));
    std::vector<db::Record> user_rows{{std::move(row), &users.Table()}};
    std::vector<db::Record> roles, depts;
    for (const auto& role : u.role_ids) {
      entity::Row link = entity::UserRole().NewRow();
      link.Set("userId", id);
      link.Set("roleId", role);
      roles.push_back({std::move(link), &entity::UserRole().Table()});
    }
    for (const auto& l : u.links) {
      entity::Row link = entity::UserDept().NewRow();
      link.Set("userId", id);
      link.Set("departmentId", l.department);
      // Stays empty for a built-in department, the same mark CheckGrants looks for in a caller's
      // links.
      link.Set("tableId", l.table);
      depts.push_back({std::move(link), &entity::UserDept().Table()});
    }
    errors::WithCode(120020016, [&] {
      // A throw in one Create undoes the others, so no share user is left with part of its roles
      // or departments.
      deps.db->Transaction([&](db::SimpleClient& tx) {
        tx.Create(c, project, users.TableName(), &user_rows);
        // Skipped for an empty list, so Create gets at least one record.
        if (!roles.empty()) tx.Create(c, project, entity::UserRole().TableName(), &roles);
        if (!depts.empty()) tx.Create(c, project, entity::UserDept().TableName(), &depts);
      });
    });
  }

  // Read-back, token and login context of a stored share user: the answer's token keys.
  json::object Finish(const ctx::Context& c, const std::string& project, const ShareUser& u, bool fresh_context,
                      bool record_share) const {
    const std::string id = json::TextAt(u.doc, "id");
    // The name check and the login context below work on the row the store holds and not on u.doc.
    const entity::Row stored = deps.users->Get(c, project, id);
    // Announced after the commit, so that whoever reloads on the notice finds the new user.
    cache::AnnounceChange(deps.redis.get(), deps.notices.get(), project, cache::kUserKind, id);
    if (deps.user_cache) {
      // A failure to drop the cached user is logged and the share goes on, since the user is
      // already stored.
      try {
        deps.user_cache->TriggerDelete(c, project, id);
      } catch (const std::exception& e) {
        logger::Errorf("更新内存信息失败:%s", e.what());
      }
    }
    if (stored.Text("name") != u.name) {
      throw errors::NewResponseWithField(400, "name", 120020017, json::object{{"name", u.name}}, "用户%s名称不正确",
                                         u.name);
    }
    json::object token;
    try {
      // The token ends with the share, whatever the login lifetime.
      token = deps.issue(c, project, id, u.lifetime);
    } catch (...) {
      // The dashboard share lets the issuer's error through with its own code; the record share
      // wraps its text together with the user's name.
      if (!record_share) throw;
      throw errors::New400Response(400, "用户%s的token创建失败:%s", u.name, errors::Text(std::current_exception()));
    }
    const std::string authorization = json::TextAt(token, "tokenType") + " " + json::TextAt(token, "accessToken");
    json::object info = fresh_context ? deps.contexts->GetUserInfoInit(c, project, stored)
                                      : deps.contexts->GetUserInfo(c, project, stored);
    // The token's keys go in last and replace context keys of the same name, so the saved login
    // agrees with the token on "userId" and "isAdmin".
    for (const auto& [k, v] : token) info[k] = v;
    info["token"] = authorization;
    // Saved before the answer goes out, so the login context is there when the token is first
    // used.
    cache::SetLogin(c, *deps.redis, project, id, info);
    token["token"] = authorization;
    return token;
  }

  void WriteShareLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                     const std::string& user_id, const json::object& dashboard) const {
    if (!deps.log) return;
    json::object own;
    json::object table;
    if (const json::value* t = dashboard.if_contains("table"); t && t->is_object()) {
      // A blank table id leaves "table" empty. A dashboard with table t1 and no record gives
      // {"table": {"id": "t1"}, "tableData": {}}.
      if (const std::string id = json::TextAt(t->get_object(), "id"); !id.empty()) table["id"] = id;
    }
    own["table"] = std::move(table);
    json::object record;
    if (const json::value* t = dashboard.if_contains("tableData"); t && t->is_object()) {
      record["id"] = json::TextAt(t->get_object(), "id");
    }
    own["tableData"] = std::move(record);
    // The entry holds a pointer to this value, so it must live until Write returns.
    const json::value data(dashboard);
    oplog::logic::Entry e;
    e.remote_addr = remote_addr;
    e.user_id = user_id;
    e.message = kShareLog;
    e.type = kShareLog;
    e.relation = "dashboard";
    e.related_id = json::TextAt(dashboard, "id");
    e.data = &data;
    e.own_fields = std::move(own);
    e.handle_type = "dashboard";
    e.handle_action = "share";
    deps.log->Write(c, project, e);
  }
};

IssueToken ProjectTokens(std::shared_ptr<redisdb::Client> redis, std::shared_ptr<const setting::store::SettingRows> project_settings,
                         settings::JWTAuth jwt, std::string root_user, util::timex::Clock clock) {
  // Captures copies, so the returned function can outlive this call. The project's settings are
  // asked for on each call, not once at the start.
  return [=](const ctx::Context& c, const std::string& project, const std::string& user_id, int64_t at_most) {
    // A copy per call, as one project's duration must not carry over to the next.
    settings::JWTAuth lifetime = jwt;
    const std::vector<json::object> rows = project_settings->Query(c, project);
    const int64_t duration = rows.empty() ? 0 : logic::DecodeProjectSettings(rows.front()).login_duration;
    if (duration != 0) lifetime.expired = duration;
    // An unset lifetime takes the cap too. With a login duration of 7200, a share of 60 gives a
    // token of 60 seconds and a share of 1209600 one of 7200.
    if (lifetime.expired == 0 || lifetime.expired > at_most) lifetime.expired = at_most;
    const auth::TokenInfo token =
        auth::NewAuth(redis, lifetime, clock)->GenerateToken({std::string(auth::kProjectToken)}, project, user_id);
    return json::object{{"accessToken", token.GetAccessToken()}, {"tokenType", token.GetTokenType()},
                        {"expiresAt", token.GetExpiresAt()},     {"userId", user_id},
                        {"isAdmin", user_id == root_user}};
  };
}

Shares::Shares(Deps deps) : impl_(std::make_shared<Impl>(Impl{std::move(deps)})) {}

void Shares::RefuseShareCaller(const ctx::Context& c, const std::string& project, const std::string& caller_id) const {
  // Goes by the stored type and not by rights, so a share user with the super flag is refused as
  // well.
  if (impl_->deps.users->Get(c, project, caller_id).Text("type") == "share") throw errors::ErrNoPerm;
}

json::object Shares::ShareDashboardByID(const ctx::Context& c, const std::string& project,
                                        const std::string& remote_addr, const std::string& dashboard_id,
                                        const std::string& caller_id, json::object request) const {
  const Impl& impl = *impl_;
  RefuseShareCaller(c, project, caller_id);
  ShareUser u;
  u.super = AsksSuper(request);
  CheckUserDocument(request);
  int64_t lifetime = kDefaultLifetime;
  // A null counts as absent here: {"expireUse": null, "expires": 3600} gives 3600. When both hold
  // numbers, "expireUse" wins.
  if (const json::value* v = request.if_contains("expireUse"); v && !v->is_null()) {
    lifetime = WholeSeconds(*v, "expireUse");
  } else if (const json::value* e = request.if_contains("expires"); e && !e->is_null()) {
    lifetime = WholeSeconds(*e, "expires");
  }
  const bool create = json::TextAt(request, "shareUserType") == "new";
  // Read before the branch, so an unknown dashboard is refused for an existing user as well, and
  // both paths have the document for the log.
  const json::object dashboard = entity::DashboardSchema().FromEntity(impl.deps.dashboards->Get(c, project, dashboard_id));
  if (!create) {
    impl.WriteShareLog(c, project, remote_addr, caller_id, dashboard);
    return json::object{{"token", ""}, {"expires", 0}};
  }

  u.lifetime = lifetime;
  // Has to be complete before CheckGrants, which refuses a super share user to an ordinary caller.
  u.super = u.super || NamesSuperRole(request);
  u.role_ids = RoleDocumentIds(request.if_contains("roles"));
  std::vector<std::string> built_in;
  u.links = impl.Links(c, project, request, &built_in);
  const Impl::Caller caller = impl.ReadCaller(c, project, caller_id);
  impl.CheckGrants(c, project, caller, u, &request);

  // Every other key of the request is the new user's, as the user document reads it.
  u.doc = request;
  // These keys steer the share or come back below as plain id lists, so they are kept out of the
  // stored document.
  for (const char* key : {"shareUserType", "user", "expires", "roles", "department"}) u.doc.erase(key);
  // Stored also when the request gave "expires" or nothing, so the document holds the lifetime in
  // use.
  u.doc["expireUse"] = lifetime;
  u.doc["rolesIds"] = boost::json::value_from(u.role_ids);
  if (!built_in.empty()) u.doc["departmentIds"] = boost::json::value_from(built_in);
  impl.Draw(u);
  impl.Store(c, project, u);
  json::object answer = impl.Finish(c, project, u, true, false);
  // Written last, so the entry names a share user whose token has been issued.
  impl.WriteShareLog(c, project, remote_addr, json::TextAt(u.doc, "id"), dashboard);
  answer["expires"] = 0;
  return answer;
}

json::object Shares::ShareByID(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                               const std::string& record_id, const std::string& caller_id,
                               json::object request) const {
  const Impl& impl = *impl_;
  (void)remote_addr;
  (void)record_id;
  RefuseShareCaller(c, project, caller_id);
  ShareUser u;
  u.super = AsksSuper(request);
  // A request for a super user skips the document check, so role texts such as ["r1"] pass here;
  // without the flag they are refused.
  if (!u.super) {
    CheckUserDocument(request);
    u.super = NamesSuperRole(request);
  }
  if (json::TextAt(request, "shareUserType") != "new") return json::object{{"token", ""}, {"expires", 0}};

  // The lifetime to report. It stays 0 when the default applies, although the user and its token
  // still end after 14 days.
  int64_t answered = 0;
  try {
    // Presence alone decides here, whereas in the dashboard share a null falls through to
    // "expires".
    if (const json::value* v = request.if_contains("expireUse")) {
      u.lifetime = Seconds(*v);
      answered = u.lifetime;
    } else if (const json::value* e = request.if_contains("expires")) {
      u.lifetime = Seconds(*e);
      answered = u.lifetime;
    } else {
      u.lifetime = kDefaultLifetime;
    }
  } catch (const errors::ResponseError&) {
    throw;
  } catch (const std::exception& e) {
    throw errors::New400Response(400, "%s", e.what());
  }
  u.role_ids = RoleIdTexts(request.if_contains("roles"));
  std::vector<std::string> built_in;
  u.links = impl.Links(c, project, request, &built_in);
  const Impl::Caller caller = impl.ReadCaller(c, project, caller_id);
  impl.CheckGrants(c, project, caller, u, nullptr);

  // Built from nothing and not from the request, so other request keys never reach the stored
  // user.
  u.doc = json::object{{"rolesIds", boost::json::value_from(u.role_ids)}};
  if (!built_in.empty()) u.doc["departmentIds"] = boost::json::value_from(built_in);
  impl.Draw(u);
  impl.Store(c, project, u);
  json::object answer = impl.Finish(c, project, u, false, true);
  // Seconds become nanoseconds: 60 is answered as 60000000000.
  answer["expires"] = answered * 1000000000;
  return answer;
}

}  // namespace login::share
