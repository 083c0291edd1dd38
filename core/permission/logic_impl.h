// The table-data permission logic behind its face (logic.h). Only the folder includes this;
// others build it through `NewTableData`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/permission/logic.h"

namespace permission::store {
// Declared only, so that includers don't pull in the store. It shares its name with the face in
// permission::logic, so code in that namespace must write store::TableData to reach it.
class TableData;
}

namespace permission::logic {

// The module offers one object of this class as TableData, LoginContexts and NodeFilters at once,
// so it serves different users and projects. It therefore keeps only its dependencies and the
// store, and whatever belongs to one call travels through parameters and results. A field added
// for a single call would be shared by all of them.
class TableDataImpl final : public TableData {
 public:
  // Replaces only a null `admins`; the other pointers are kept as given, null or not.
  explicit TableDataImpl(Deps deps);
  // Defined in logic.cc because destroying the unique_ptr needs the complete store type.
  // Defaulting it here would fail to compile in a file that includes only this header.
  ~TableDataImpl() override;

  // The face's members (logic.h says what each answers).
  json::object GetUserInfoInit(const ctx::Context& c, const std::string& project,
                               const entity::Row& user) const override;
  json::object GetUserInfoOld(const ctx::Context& c, const std::string& project, const entity::Row& user) const override;
  json::object GetUserInfo(const ctx::Context& c, const std::string& project, const entity::Row& user) const override;
  json::object GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                  const std::string& user_id) const override;
  // The default of `cached` repeats the face's. A default argument follows the static type of the
  // call, so if the two differed, a call through TableData and one through this class would pass
  // different values.
  json::object GetCurrentUserInfo(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                  const entity::Row& user, bool* cached = nullptr) const override;
  // Pass the row on to the GetCurrentUserInfo overload that takes one, which spares a second read
  // of the same user.
  entity::Row GetCaller(const ctx::Context& c, const std::string& project, const std::string& user_id) const override;
  json::object filterPermissionDataSQLV2(const ctx::Context& c, const std::string& project,
                                         const std::string& query_string, const json::object& user_info,
                                         json::array& permission_list, const std::string& operation_type) const override;
  // The option comes by value: a caller can move its parsed document in, and a caller that copies
  // keeps its own unchanged. `permission_list` is a mutable reference and gives no such
  // protection.
  json::object filterPermissionDataSQLV2(const ctx::Context& c, const std::string& project, json::object query,
                                         const json::object& user_info, json::array& permission_list,
                                         const std::string& operation_type) const override;
  json::object filterPermissionDataSQLAddV2(const ctx::Context& c, const std::string& project,
                                            const std::string& query_string, const json::object& creator,
                                            json::array& permission_list, const std::string& operation_type) const override;
  json::object filterPermissionDataSQLAddAppV2(const ctx::Context& c, const std::string& project,
                                               const std::string& query_string, const json::object& creator,
                                               json::array& permission_list, const std::string& operation_type) const override;
  json::object CheckAdd(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const json::object& model) const override;
  NodeFilter QueryTableDataDeptByDept(const ctx::Context& c, const std::string& project,
                                      const std::string& dept_model_id, const json::array& ids) const override;
  NodeFilter QueryTableDataDeptByDeptOld(const ctx::Context& c, const std::string& project,
                                         const json::array& ids) const override;
  NodeFilter QueryTableDataUserByUser(const ctx::Context& c, const std::string& project,
                                      const std::vector<std::string>& ids) const override;
  NodeFilter GetFilterIDs(const ctx::Context& c, const std::string& project, const std::string& user_id) const override;
  NodeFilter GetFilterIDsOld(const ctx::Context& c, const std::string& project, const std::string& user_id) const override;
  FilterWithDept GetFilterIDsWithDept(const ctx::Context& c, const std::string& project,
                                      const std::string& user_id) const override;
  FilterWithDeptMap GetFilterIDsWithDeptV2(const ctx::Context& c, const std::string& project,
                                           const std::string& user_id) const override;
  void AnalyzeFilterDataSettingOld(const ctx::Context& c, const std::string& project, const json::value* data_setting,
                                   NodeFilter* out) const override;
  // The result is not a grant: true means that nothing is visible, false that the query may run
  // with its filter as it now stands.
  bool filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption& query) const override;
  // Takes the option by reference, unlike RecordQuery's method of the same name, so a caller that
  // needs the original option afterwards must copy it first.
  Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           db::QueryOption& query) const override;
  json::object GetTableSchema(const ctx::Context& c, const std::string& project, const std::string& model_id,
                              const std::string& user_id) const override;
  NodeFilter GetWarningFilterIDs(const ctx::Context& c, const std::string& project,
                                 const std::string& user_id) const override;
  NodeFilter GetWarningFilterIDsOld(const ctx::Context& c, const std::string& project,
                                    const std::string& user_id) const override;

 private:
  // What the storage path of the node filter found.
  struct Storage {
    json::object user;  // the user's document
    std::vector<std::string> departments;  // the built-in departments with those below them
    NodeFilter filter;
  };
  // The cached login context, else the older form; `cached` (when given) tells which.
  json::object CachedOrOld(const ctx::Context& c, const std::string& project, const entity::Row& user,
                           bool* cached) const;
  Storage StoragePath(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      bool warning_variant) const;
  // Carries the parameters of both add filters; `apps_only` stands for their one difference, the
  // App form counting only application users.
  json::object AddDecider(const ctx::Context& c, const std::string& project, const std::string& query_string,
                          const json::object& creator, json::array& permission_list,
                          const std::string& operation_type, bool apps_only) const;
  std::vector<std::string> UserIDs(const ctx::Context& c, const std::string& project, json::object filter) const;
  // filterPermissionDataSQLV2 over the caller's option as `query` gives it: asked for only
  // once the settings are read, so that an unreadable option fails after them.
  json::object ViewOrEditFilter(const ctx::Context& c, const std::string& project,
                                const std::function<json::object()>& query, const json::object& user_info,
                                json::array& permission_list, const std::string& operation_type) const;
  // The emptiness test comes first so that an unset root user matches nobody: with root_user ""
  // and user_id "" the answer is false, where the comparison alone would give true. The match is
  // exact, including case.
  bool IsRoot(const std::string& user_id) const { return !deps_.root_user.empty() && user_id == deps_.root_user; }

  // Must stay declared before store_: members are initialised in declaration order, and the
  // constructor builds store_ from deps_.db, the parameter having been moved from by then.
  // Destruction runs the other way, so the store goes first.
  Deps deps_;
  // Never reseated after construction. The const methods can still call non-const members of the
  // store, since unique_ptr does not pass its constness on.
  std::unique_ptr<store::TableData> store_;
};

}  // namespace permission::logic
