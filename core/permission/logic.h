// The face of the table-data permissions: each user's login and permission context, the
// record filters of a model's "view" and "edit" settings, the add permission, department
// and user scoping, node filters and warning filters. Every read made while building runs
// as the root user; the filters it builds pass the condition translator's strict check, so
// a permission condition that could not be written refuses the call instead of granting
// every record. What its callers use apart is in face/: the login and permission context
// (login_contexts.h) and the node filters with the department and user scopes
// (node_filters.h), which it extends, and the view and edit scopes of records over it
// (view_scope.h). The implementation is logic_impl.h's; `NewTableData` builds it. Which
// properties of a model point at departments is lib/entity/model_fields.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/permission/face/login_contexts.h"
#include "core/permission/face/node_filters.h"
#include "core/permission/filter/filter_entry.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"
#include "lib/util/time_value.h"


namespace db {
class Client;
}
namespace role::store {
class AdminCheck;
}
namespace setting::store {
class SettingRows;
}
namespace user::store {
class Reads;
}
namespace user::face {
class ActingUsers;
}

namespace permission::logic {

// One record read of a model as a user: the query both parsed and as its JSON text.
struct InputParam {
  std::string project_id;
  std::string user_id;
  std::string table_id;
  std::string query_string;
  db::QueryOption query;
};

struct Records {
  int64_t total = 0;
  std::vector<json::object> records;
};

// The records of a model as stored, read through its record layout with list and
// document fields decoded: no view scope. The record reads of the store tier bind it; the
// permission module answers `RecordQuery` over it.
class StoredRecords {
 public:
  virtual ~StoredRecords() = default;
  // Nothing for a model that does not exist.
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                          const std::string& table_id, db::QueryOption option) const = 0;
};

// The table-data record reads: records of a model as a user (the root user and
// administrators read unfiltered, anybody else through the model's view scope) and the
// model list as a user.
class RecordQuery {
 public:
  virtual ~RecordQuery() = default;
  virtual Records Query(const ctx::Context& c, const InputParam& param) const = 0;
  virtual Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                   db::QueryOption option) const = 0;
};

// The model reads: the department-type models ("id", "title", "schema"), model documents by
// query option, and models with their feature columns as stored (JSON texts).
class ModelReads {
 public:
  virtual ~ModelReads() = default;
  virtual std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const = 0;
  virtual std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                          db::QueryOption option) const = 0;
  // The models of the option, each with the feature columns the definition's "function"
  // lists; answers the total the option asks for. The projection is rewritten in place.
  virtual int64_t QueryDynamic(const ctx::Context& c, const std::string& project, db::QueryOption& option,
                               const json::object& definition, std::vector<json::object>* docs) const = 0;
  // One model with the feature columns of its own feature list; errors::ErrNotFound when
  // there is no such model.
  virtual json::object GetDynamic(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;
};

// The dashboard rows by query option (their "user" column is the owner).
class DashboardReads {
 public:
  virtual ~DashboardReads() = default;
  virtual std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                         db::QueryOption option) const = 0;
};

// The login information of each user, one field per user id of the hash
// "{project}:loginInfo". GetLogin answers an empty document when nothing is stored and
// throws when the cache fails or holds text that is not a JSON object.
class LoginCache {
 public:
  virtual ~LoginCache() = default;
  virtual json::object GetLogin(const ctx::Context& c, const std::string& project, const std::string& user_id) const = 0;
  virtual void SetLogin(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const json::object& info) const = 0;
};


// What the logic reads, as its module hands it over.
struct Deps {
  std::shared_ptr<db::Client> db;
  // The role store's administrator check; null: the check over `db`.
  std::shared_ptr<const role::store::AdminCheck> admins;
  std::shared_ptr<const user::store::Reads> users;
  // The caller's row from the process cache; may be null: GetCaller reads `users`.
  std::shared_ptr<const user::face::ActingUsers> acting;
  std::shared_ptr<const ModelReads> models;
  // The records of a model as stored: the logic reads them as the root user.
  std::shared_ptr<const StoredRecords> records;
  std::shared_ptr<const DashboardReads> dashboards;
  std::shared_ptr<const setting::store::SettingRows> settings;
  std::shared_ptr<const LoginCache> login_cache;
  // `UserName` of the "Root" settings block.
  std::string root_user;
  util::timex::Clock clock = util::timex::SystemNow;
};


class TableData : public LoginContexts, public NodeFilters {
 public:
  ~TableData() override = default;

  // --- the login and permission context ---

  // Builds the context from storage, stores it in "{project}:loginInfo" under the user id
  // and answers it; nothing is stored on a failure. `user` is the user row read with its
  // roles.
  // Codes: codes::kUserUnread (423), frame::codes::kBadTimeText and codes::kAccountExpired (423)
  // for a shared account past its end, codes::kDeptsBelowUnread.
  json::object GetUserInfoInit(const ctx::Context& c, const std::string& project,
                               const entity::Row& user) const override = 0;
  // The older, narrower context from the built-in departments; never stored.
  // Codes: those of GetUserInfoInit's expiry check (codes::kUserUnread,
  // frame::codes::kBadTimeText, codes::kAccountExpired), codes::kAccountExpired also for a
  // permission list that cannot be read, codes::kDeptsBelowUnread, codes::kDeptDataSettingsUnread.
  virtual json::object GetUserInfoOld(const ctx::Context& c, const std::string& project, const entity::Row& user) const = 0;
  // The cached context, or the older form when nothing is cached (not stored).
  // Codes: codes::kLoginCacheUnread, then those of GetUserInfoOld.
  json::object GetUserInfo(const ctx::Context& c, const std::string& project, const entity::Row& user) const override = 0;
  // The context of the user by id with "isAdmin", the menu and home-dashboard settings
  // that the permissions do not cover removed.
  // Codes: those of GetCaller and GetUserInfo.
  json::object GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                  const std::string& user_id) const override = 0;
  // The same over the user's row read before (GetCaller); `cached` tells whether the
  // context came from the login cache, which then holds the node filter too.
  // Codes: those of GetUserInfo.
  virtual json::object GetCurrentUserInfo(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                          const entity::Row& user, bool* cached = nullptr) const = 0;
  // The user row with its roles and departments, as the users' reads answer it: what
  // every check of one call reads of its caller.
  // Codes: frame::codes::kDeptLinksUnread, frame::codes::kRoleLinksUnread (the user's links).
  virtual entity::Row GetCaller(const ctx::Context& c, const std::string& project, const std::string& user_id) const = 0;

  // --- record filters ---

  // The caller's query option (JSON text) narrowed to the records the "view" or "edit"
  // entry of the permission settings grants the user of the login context.
  // Codes: codes::kNoRoleIDs, codes::kNoCachedUserID (a login context without them);
  // frame::codes::kDeptUsersUnread, frame::codes::kRoleLinksUnread (the users of the entry's
  // departments and roles), codes::kSettingsUnnormalised (an entry's "roles" that cannot be read).
  virtual json::object filterPermissionDataSQLV2(const ctx::Context& c, const std::string& project,
                                                 const std::string& query_string, const json::object& user_info,
                                                 json::array& permission_list, const std::string& operation_type) const = 0;
  // The same over the option document already parsed (the reads that hold it parsed skip
  // writing it out and reading it back).
  // Codes: those of the text form.
  virtual json::object filterPermissionDataSQLV2(const ctx::Context& c, const std::string& project, json::object query,
                                                 const json::object& user_info, json::array& permission_list,
                                                 const std::string& operation_type) const = 0;
  // The caller's user query narrowed to the users the "add" entry admits, read relative to
  // the model's creator (a user document); the App form counts only application users.
  // Codes (both forms): codes::kLoginCacheUnread and those of GetUserInfoOld (the creator's
  // context), frame::codes::kDeptUsersUnread, frame::codes::kRoleLinksUnread,
  // codes::kSettingsUnnormalised (an entry's "roles" or "users" that cannot be read).
  virtual json::object filterPermissionDataSQLAddV2(const ctx::Context& c, const std::string& project,
                                                    const std::string& query_string, const json::object& creator,
                                                    json::array& permission_list, const std::string& operation_type) const = 0;
  virtual json::object filterPermissionDataSQLAddAppV2(const ctx::Context& c, const std::string& project,
                                                       const std::string& query_string, const json::object& creator,
                                                       json::array& permission_list, const std::string& operation_type) const = 0;
  // Whether the user may add records to the model (its document): {"addPermission": true},
  // {"addPermission": false} when the creator no longer exists, or 400/record::codes::kAddRefused.
  // Codes: record::codes::kAddRefused, then those of GetCurrentUserInfo (the caller) and
  // filterPermissionDataSQLAddV2.
  virtual json::object CheckAdd(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                const json::object& model) const = 0;

  // --- department and user scoping ---

  // Codes: those of QueryTableDataDeptByDeptOld without a department-type model.
  NodeFilter QueryTableDataDeptByDept(const ctx::Context& c, const std::string& project,
                                      const std::string& dept_model_id, const json::array& ids) const override = 0;
  // Codes: codes::kDeptDataSettingsUnread (a department's data settings).
  NodeFilter QueryTableDataDeptByDeptOld(const ctx::Context& c, const std::string& project,
                                         const json::array& ids) const override = 0;
  NodeFilter QueryTableDataUserByUser(const ctx::Context& c, const std::string& project,
                                      const std::vector<std::string>& ids) const override = 0;

  // --- node filters ---

  // The cached "nodeInUser", or the storage path when nothing is cached.
  // Codes: codes::kLoginCacheUnread, then those of GetFilterIDsOld.
  NodeFilter GetFilterIDs(const ctx::Context& c, const std::string& project, const std::string& user_id) const override = 0;
  // From storage: the user's own entries with the entries of the user's built-in
  // departments (and those below them) merged in, then completed model by model.
  // Codes: errors::codes::kNotFound (no such user), codes::kDeptsBelowUnread,
  // codes::kDeptDataSettingsUnread. GetFilterIDsWithDept answers the same.
  virtual NodeFilter GetFilterIDsOld(const ctx::Context& c, const std::string& project, const std::string& user_id) const = 0;
  virtual FilterWithDept GetFilterIDsWithDept(const ctx::Context& c, const std::string& project,
                                              const std::string& user_id) const = 0;
  // Codes: codes::kLoginCacheUnread.
  FilterWithDeptMap GetFilterIDsWithDeptV2(const ctx::Context& c, const std::string& project,
                                           const std::string& user_id) const override = 0;
  // The department-settings analysis: per data setting a record entry of the records a
  // range query selects (none when the query holds a form the translator would drop), of
  // the selected records, or a whole-model entry.
  virtual void AnalyzeFilterDataSettingOld(const ctx::Context& c, const std::string& project, const json::value* data_setting,
                                           NodeFilter* out) const = 0;

  // --- the model list ---

  // Folds the models the user may see (created or granted, existing ones) into the query's
  // filter; true when the user may see none. The root user and administrators pass unchanged.
  // Codes: frame::codes::kLoginContextFailed (the caller's context cannot be read).
  virtual bool filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                db::QueryOption& query) const = 0;
  // The models the user may see under the caller's option, as documents of the table-data
  // form (lib/entity/model_document.h: the fixed keys, "function" when projected, the
  // projected features decoded). The option's filter and projection are rewritten in place:
  // the visibility filter joined, "creatorId" moved onto "creator", the texts of the time
  // conditions read as local times. Nothing visible gives an empty answer without a read.
  // Codes: those of filterPermission; frame::codes::kLinksUnread, frame::codes::kCreatorsUnread,
  // frame::codes::kDashboardsUnread, frame::codes::kCatalogsUnread (a joined read the
  // projection asks for).
  virtual Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                   db::QueryOption& query) const = 0;
  // One model with its features decoded. The root user and administrators read every model,
  // anybody else only one he created or his login context permits; any other model gives
  // an empty document. An unknown model throws errors::ErrNotFound.
  // Codes: errors::codes::kNotFound, frame::codes::kDashboardsUnread; those of
  // GetCurrentUserInfo for a caller who is neither.
  virtual json::object GetTableSchema(const ctx::Context& c, const std::string& project, const std::string& model_id,
                                      const std::string& user_id) const = 0;

  // --- warning filters ---

  // Codes: codes::kLoginCacheUnread, then those of GetWarningFilterIDsOld.
  NodeFilter GetWarningFilterIDs(const ctx::Context& c, const std::string& project,
                                 const std::string& user_id) const override = 0;
  // Codes: those of GetFilterIDsOld.
  virtual NodeFilter GetWarningFilterIDsOld(const ctx::Context& c, const std::string& project,
                                            const std::string& user_id) const = 0;
  // The user's node filter narrowed by a warning node filter, in the warning filter's order.
  static NodeFilter mergeWarningAndTableDataFilter(const NodeFilter& user, const NodeFilter& warning);
};

// The logic over `deps`, as the module offers it (and the tests that build it).
std::shared_ptr<TableData> NewTableData(Deps deps);

}  // namespace permission::logic
