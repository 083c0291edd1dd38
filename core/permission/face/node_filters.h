// A user's node filters and the department and user scopes of records, as the record
// fronts, the dashboard versions, the user visibility and the per-asset record search
// narrow by them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/permission/filter/filter_entry.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace permission::logic {

// The user's departments per department-type model and the node filter, as the user reads
// answer them beside each user.
struct FilterWithDept {
  std::vector<std::string> departments;
  NodeFilter filter;
};
struct FilterWithDeptMap {
  std::map<std::string, std::vector<std::string>> departments;
  NodeFilter filter;
};

class NodeFilters {
 public:
  virtual ~NodeFilters() = default;
  // The cached "nodeInUser", or the storage path when nothing is cached.
  // Codes: codes::kLoginCacheUnread; from storage, errors::codes::kNotFound (no such user),
  // codes::kDeptsBelowUnread, codes::kDeptDataSettingsUnread. GetWarningFilterIDs answers the same.
  virtual NodeFilter GetFilterIDs(const ctx::Context& c, const std::string& project,
                                  const std::string& user_id) const = 0;
  // Codes: codes::kLoginCacheUnread.
  virtual FilterWithDeptMap GetFilterIDsWithDeptV2(const ctx::Context& c, const std::string& project,
                                                   const std::string& user_id) const = 0;
  virtual NodeFilter GetWarningFilterIDs(const ctx::Context& c, const std::string& project,
                                         const std::string& user_id) const = 0;

  // The records of a department-type model (or of the built-in departments) and of the
  // users that the listed ids name.
  // Codes: codes::kDeptDataSettingsUnread (the built-in departments' data settings).
  virtual NodeFilter QueryTableDataDeptByDept(const ctx::Context& c, const std::string& project,
                                              const std::string& dept_model_id, const json::array& ids) const = 0;
  virtual NodeFilter QueryTableDataDeptByDeptOld(const ctx::Context& c, const std::string& project,
                                                 const json::array& ids) const = 0;
  virtual NodeFilter QueryTableDataUserByUser(const ctx::Context& c, const std::string& project,
                                              const std::vector<std::string>& ids) const = 0;
};

}  // namespace permission::logic
