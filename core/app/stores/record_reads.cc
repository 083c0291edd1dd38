/*
 * Lets the permission and acquisition logic read stored records through the record query store,
 * without depending on it themselves. Two adapters hold the same store and translate between its
 * types and those each logic declares: one decodes structured fields for permission layouts, the
 * other converts field maps and unwraps query results. The module builds the store once, offers it
 * and both adapters in the graph, and adds the tag counts when the model reads they need are
 * there.
 */
#include "core/app/stores/record_reads.h"

#include "core/acquisition/logic.h"
#include "core/model/reads.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/permission/store/store.h"
#include "core/record/count/reads.h"
#include "core/record/query/logic_impl.h"
#include "core/record/query/module.h"
#include "core/record/query/store.h"
#include "lib/errors/response_error.h"

namespace app {

namespace {

// A JSON list or document kept as text in a list or document field, decoded; any other
// text stays.
void DecodeStructured(json::object& doc, const std::map<std::string, std::string>& types) {
  // Works in place, guided by the field types of the model. In an "array" field the text "[1,2]"
  // becomes a list, while "abc" and the empty text stay as they are. Only the first character is
  // tested, not its match with the type, so "{}" in an "array" field becomes a document.
  for (const auto& [field, type] : types) {
    if (type != "array" && type != "object") continue;
    json::value* v = doc.if_contains(field);
    if (!v || !v->is_string() || v->get_string().empty()) continue;
    const char first = v->get_string().front();
    if (first != '[' && first != '{') continue;
    // When the parse throws, as for "[1,", the assignment has not happened: the field keeps its
    // text and the loop goes on to the next one.
    try {
      *v = json::Parse(v->get_string());
    } catch (const std::exception&) {
    }
  }
}

class LayoutRecords : public permission::logic::StoredRecords {
 public:
  explicit LayoutRecords(std::shared_ptr<const record::query::store::TableData> records)
      : records_(std::move(records)) {}

  std::vector<json::object> Query(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                  db::QueryOption option) const override {
    // The model is read first because its fields tell which texts to decode. An unknown table
    // gives an empty list instead of an error.
    const std::optional<json::object> model = records_->Model(c, project, table_id, {"schema"});
    if (!model) return {};
    const auto fields = record::query::logic::ReadFields(*model);
    std::vector<json::object> docs = records_->Stored(c, project, table_id, *model, std::move(option));
    for (auto& doc : docs) DecodeStructured(doc, fields.types);
    return docs;
  }

 private:
  std::shared_ptr<const record::query::store::TableData> records_;
};

// The two sides declare separate map types, so the entries are copied across with keys and values
// unchanged; FieldMapOf is the way back.
record::query::store::RelateMapping MappingOf(const acquisition::logic::FieldMap& relations) {
  return record::query::store::RelateMapping(relations.begin(), relations.end());
}

acquisition::logic::FieldMap FieldMapOf(const std::map<std::string, std::string>& fields) {
  return acquisition::logic::FieldMap(fields.begin(), fields.end());
}

class AcquisitionRecords : public acquisition::logic::TableData {
 public:
  explicit AcquisitionRecords(std::shared_ptr<const record::query::store::TableData> records)
      : records_(std::move(records)) {}

  json::object Get(const ctx::Context& c, std::string_view project, std::string_view table, std::string_view id,
                   const json::object& model, const acquisition::logic::FieldMap& relations) const override {
    // The store reports a missing record as an empty document. It is turned into ErrNotFound here,
    // so a caller never takes an empty document for a record.
    json::object record =
        records_->Get(c, std::string(project), std::string(table), std::string(id), model, MappingOf(relations));
    if (record.empty()) throw errors::ErrNotFound;
    return record;
  }
  std::vector<json::object> Query(const ctx::Context& c, std::string_view project, std::string_view table,
                                  const acquisition::logic::FieldMap& relations, const json::object& model,
                                  db::QueryOption query) const override {
    // Only the records of the store's result are passed on; whatever else it carries is dropped.
    return records_->Query(c, std::string(project), std::string(table), query, MappingOf(relations), model).records;
  }
  // The model is part of the interface but unused here: the store's group query is called without
  // it.
  std::vector<json::object> QueryGroup(const ctx::Context& c, std::string_view project, std::string_view table,
                                       const json::object&, db::QueryOption query) const override {
    return records_->QueryGroup(c, std::string(project), std::string(table), std::move(query)).records;
  }
  acquisition::logic::FieldMap GetParentRecordFieldMap(const json::object& model) const override {
    return FieldMapOf(record::query::logic::ReadFields(model).parents);
  }
  acquisition::logic::FieldMap GetNewTableDeptFieldMap(const std::set<std::string, std::less<>>& dept_tables,
                                                       const json::object& model) const override {
    // The store's helper takes the model first and the department tables second, the reverse of
    // this interface. It is called on the class itself, so no permission store has to be held.
    return FieldMapOf(permission::store::TableData::GetNewTableDeptFieldMap(model, dept_tables));
  }
  acquisition::logic::FieldMap GetNewDeptIDTableDeptFieldMap(const std::set<std::string, std::less<>>& dept_tables,
                                                             const json::object& model) const override {
    return FieldMapOf(permission::store::TableData::GetNewDeptIDTableDeptFieldMap(model, dept_tables));
  }

 private:
  std::shared_ptr<const record::query::store::TableData> records_;
};

}  // namespace

std::shared_ptr<permission::logic::StoredRecords> NewStoredRecords(
    std::shared_ptr<const record::query::store::TableData> records) {
  return std::make_shared<LayoutRecords>(std::move(records));
}

std::shared_ptr<acquisition::logic::TableData> NewAcquisitionRecords(
    std::shared_ptr<const record::query::store::TableData> records) {
  return std::make_shared<AcquisitionRecords>(std::move(records));
}

std::shared_ptr<frame::Module> NewRecordReadsModule(frame::Graph& graph) {
  // One store serves all three offers below; the adapters share its ownership and see it as const.
  std::shared_ptr<record::query::store::TableData> records = record::query::NewStore(graph);
  graph.Offer<record::query::store::TableData>(records);
  graph.Offer<permission::logic::StoredRecords>(NewStoredRecords(records));
  graph.Offer<acquisition::logic::TableData>(NewAcquisitionRecords(records));
  // The data-point counts read the model store; a start order without it has none.
  auto models = graph.Find<model::store::Reads>();
  auto layouts = graph.Find<model::store::RecordLayouts>();
  if (models && layouts) {
    // Both lookups must have succeeded: with only one of them the counts are not offered. The
    // permission reads are asked for only inside this branch, so a start order without the models
    // does not need them for the counts.
    graph.Offer(record::count::logic::NewTagCounts(
        std::move(models), std::move(layouts), graph.Use<permission::store::Reads>()));
  }
  // The offers are all the work there is, so a plain module with no behaviour of its own is
  // returned.
  return std::make_shared<frame::Module>();
}

}  // namespace app
