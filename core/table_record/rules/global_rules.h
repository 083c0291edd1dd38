// The warning service's global rules shown in the data points of per-asset records: a rule
// of the kind "同数据报警" or "长时间不上数报警" whose range names a data point of an asset
// takes the place of that point's own "sameValueWarn" or "timeoutWarn", marked
// "isGlobal". Only answers change; nothing is stored.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace platform::ops {
class Operations;
}
namespace setting::store {
class Dependency;
}

namespace table_record::logic {

// The record key of a model and asset: "<model id>|<asset id>".
std::string RecordKey(std::string_view model_id, std::string_view asset_id);

class GlobalRules {
 public:
  // Either may be null: then no rule is ever read.
  GlobalRules(std::shared_ptr<const platform::ops::Operations> platform,
              std::shared_ptr<const setting::store::Dependency> dependency);

  // Every rule of the project, when the platform runs a warning service; none when it does
  // not or when the rule query fails (logged).
  json::array Read(const ctx::Context& c, const std::string& project) const;

  // The single-record form, a page of one: the rules of the record's model and asset merged
  // into its data points.
  void MergeOne(const ctx::Context& c, const std::string& project, json::object& doc, const std::string& model_id,
                const std::string& asset_id) const;

 private:
  std::shared_ptr<const platform::ops::Operations> platform_;
  std::shared_ptr<const setting::store::Dependency> dependency_;
};

// The rules that name a record of the page: range type "tableData" and a tag whose model
// and asset form one of the keys; a rule is taken once per matching tag.
json::array SelectRules(const json::array& rules, const std::set<std::string, std::less<>>& keys);

// The page form: every selected rule whose tag names this record's model, asset and data
// point sets that point's setting. Records without a model id, or with a malformed one,
// are left as they are (logged); a "tableData" that is neither text nor an object with a
// text "id" matches no rule.
void MergeGlobalRuleMulti(json::object& doc, const json::array& rules);

}  // namespace table_record::logic
