// The record query: per-asset records of "table_record" (or "table_record_archive") read
// with a query option through the row form of a model's features, with their related
// records attached on request. A projection key naming a relation ("creator",
// "modifyUser", "tableInfo", "tableData", "department", "parent"), alone or followed by "."
// and a field of the related record, leaves the record projection and is answered by a
// second read: one read per relation for the whole page, and the assets with one read per
// distinct model of the page, each with that model's own projection. Users never carry
// their password. Failures are thrown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
}
namespace model::store {
class RecordLayouts;
class Reads;
}

namespace table_record::store {

struct RecordPage {
  int64_t count = 0;  // the matches when the option asks for a count, else 0
  std::vector<json::object> records;
};

class RecordQuery {
 public:
  RecordQuery(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts,
              std::shared_ptr<const model::store::Reads> models);

  // `model` gives the features read: a model document, or {"function": [...]} alone for a
  // feature list that is no one model's. The option's projection is rewritten in place
  // (relation keys out, "id" and the relation columns in). `archive` "true" reads the
  // archive copy. Joined models lose "schema" unless "tableInfo.schema" was asked.
  // `references`: "tableInfo" and "tableData" are read whatever the projection names (as
  // ids, joined only when the projection asks for them).
  RecordPage Query(const ctx::Context& c, const std::string& project, const std::string& archive,
                   db::QueryOption& option, const json::object& model, bool references = false) const;
  // As Query, without the department join; "tableData.name" with a value of 1 asks for the
  // display label "_label" of assets whose model has no "name" field (its show field, else
  // its first form field); joined models also lose "showField" unless asked.
  RecordPage QueryV2(const ctx::Context& c, const std::string& project, const std::string& archive,
                     db::QueryOption& option, const json::object& model, bool references = false) const;
  // As Query, with the relations to department-type models in place of the department
  // join: keys "<department-type model id>.<field>" ask for the related records named by
  // the given model's relation fields, attached under the field's own key.
  RecordPage QueryV3(const ctx::Context& c, const std::string& project, const std::string& archive,
                     db::QueryOption& option, const json::object& model, bool references = false) const;
  // The grouped rows of the copy the flag names, as the client groups them.
  RecordPage QueryGroup(const ctx::Context& c, const std::string& project, const std::string& archive,
                        const db::QueryOption& option, const json::object& model) const;

  // The children that "table_record_schema" links to the parent model's records: child model id ->
  // child record ids, in the order read. A failed read is 400 / record::codes::kParentLinksUnread.
  std::vector<std::pair<std::string, json::array>> ChildrenOf(const ctx::Context& c, const std::string& project,
                                                               const std::string& parent_model,
                                                               const std::vector<std::string>& parent_ids) const;

  // The row form of the model's records (its column names are what a filter may name).
  std::shared_ptr<const entity::TableDesc> RowForm(const std::string& project, const json::object& model) const;

  db::Client& db() const { return *db_; }

 private:
  enum class Variant { kQuery, kQueryV2, kQueryV3 };
  RecordPage Run(Variant variant, const ctx::Context& c, const std::string& project, const std::string& archive,
                 db::QueryOption& option, const json::object& model, bool references) const;

  std::shared_ptr<db::Client> db_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
  std::shared_ptr<const model::store::Reads> models_;
  // The row form of the last feature list read per project: a search reads the union of
  // every model's features, which changes only with the models.
  struct FeatureForm {
    std::string features;
    std::shared_ptr<const entity::TableDesc> layout;
  };
  mutable std::mutex forms_mu_;
  mutable std::map<std::string, FeatureForm, std::less<>> forms_;
};

}  // namespace table_record::store
