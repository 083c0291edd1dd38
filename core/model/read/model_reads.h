// The model list and read as a user may see them, who sees every model, and the global
// warning rules merged into answered models.
#pragma once

#include <string>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace model::logic {

class ModelReads {
 public:
  ModelReads(const Settings& settings, const Deps& deps);

  // See the members of the same names of TableSchema.
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption query) const;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id,
                   const std::string& user_id) const;
  bool filterPermission(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        db::QueryOption& query) const;
  // The root user, or an administrator of the project by the role check.
  bool IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

  // Fetches the project's rules itself (its own background context) when the warning
  // service is deployed, and merges those naming this model's data points. Never throws.
  void MergeGlobalRule(json::object& doc, const std::string& project, const std::string& model_id) const;
  // Merges the given rules into the data points of the document's own model. Never throws.
  static void MergeGlobalRuleMulti(json::object& doc, const json::array& rules);

 private:
  // The project's global warning rules (range type "table"), none when the warning
  // service is not deployed or cannot answer (logged).
  json::array GlobalRules(const ctx::Context& c, const std::string& project) const;

  const Settings& settings_;
  const Deps& deps_;
};

}  // namespace model::logic
