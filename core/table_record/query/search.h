// The record search: which per-asset records of every model a user may see match a query
// option, with their related records, realtime point-value, online and focus conditions,
// paging after filtering where those decide, the assets' online state, decoded features
// and the warning service's global rules. `Query` reads through the record query's first
// form, `QueryV2` (the HTTP list) through its second, with asset labels.
#pragma once

#include <memory>
#include <string>

#include "core/table_record/logic.h"

namespace model::store {
class Reads;
}
namespace role::store {
class AdminCheck;
}
namespace permission::logic {
class NodeFilters;
}
namespace table_record::store {
class LiveState;
class RecordQuery;
}

namespace table_record::logic {

class GlobalRules;
class RelatedKeys;

struct SearchDeps {
  std::shared_ptr<const store::RecordQuery> records;
  std::shared_ptr<const store::LiveState> live;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const permission::logic::NodeFilters> permissions;
  std::shared_ptr<const role::store::AdminCheck> admins;  // the role store's administrator check
  std::shared_ptr<const GlobalRules> rules;
  std::shared_ptr<const RelatedKeys> related;  // null: related-record keys are refused
  std::string root_user;                        // `UserName` of the "Root" settings block
};

class RecordSearch : public Search {
 public:
  explicit RecordSearch(SearchDeps deps);

  Found Query(const ctx::Context& c, const std::string& project, const std::string& archive,
              const std::string& user_id, db::QueryOption& option) const override;
  Found QueryV2(const ctx::Context& c, const std::string& project, const std::string& archive,
                const std::string& user_id, db::QueryOption& option) const override;

 private:
  Found Run(bool labels, const ctx::Context& c, const std::string& project, const std::string& archive,
            const std::string& user_id, db::QueryOption& option) const;

  SearchDeps deps_;
};

}  // namespace table_record::logic
