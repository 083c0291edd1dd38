// The record read logic behind the face of logic.h, and the steps its reads share.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/record/query/logic.h"
#include "core/record/query/store.h"
#include "lib/util/time_words.h"

namespace cache {
struct Caches;
}
namespace permission::logic {
class TableData;
struct ReaderContext;
}
namespace permission::store {
class Reads;
}

namespace record::query::logic {

// The model documents the data points and commands of an asset read, as the root user:
// one model with its "device", "computed" and "schema", and the device models whose
// relation fields point to a model (its child models).
class TagSources {
 public:
  virtual ~TagSources() = default;
  virtual json::object Model(const ctx::Context& c, const std::string& project, const std::string& model_id) const = 0;
  virtual std::vector<json::object> ChildModels(const ctx::Context& c, const std::string& project,
                                                const std::string& model_id) const = 0;
};

struct Deps {
  std::shared_ptr<const store::TableData> store;
  // May be null: assets have no data points or commands.
  std::shared_ptr<const TagSources> tag_sources;
  std::shared_ptr<const permission::logic::TableData> permissions;
  // The per-asset rows ("_settings"); may be null: no settings attached.
  std::shared_ptr<const permission::store::Reads> assets;
  // The user and department caches of warning objects; may be null: the users and
  // departments of warnings stay ids.
  std::shared_ptr<cache::Caches> caches;
  std::string root_user;  // `UserName` of the "Root" settings block
};

// What a model's field definitions tell the reads.
struct ModelFields {
  store::RelateMapping relations;                               // relation field -> target
  std::map<std::string, std::vector<std::string>> show_fields;  // relation field -> shown keys
  std::set<std::string> warning_fields;                         // relations to warnings
  std::string label;                                            // the label field, or ""
  std::map<std::string, std::string> parents;                   // parent field -> parent model
  std::map<std::string, std::string> types;                     // field -> its "type"
  util::timeword::ColumnFormats formats;                        // time fields -> their format
  bool device = false;                                          // a device model
};
ModelFields ReadFields(const json::object& model);

// The model document of the reads ("schema", "permission", "function", "showField", "dataSource");
// frame::codes::kBlankModelID for a blank id, frame::codes::kNoSuchModel for no such model, also
// when it is removed between the check and the read.
json::object ReadModel(const store::TableData& store, const ctx::Context& c, const std::string& project,
                       const std::string& table_id);
// The model of a storage-only read's table: a model's record table or its archive copy
// (the model id followed by "_@archive"); anything else is refused as no model.
json::object StorageModel(const store::TableData& store, const ctx::Context& c, const std::string& project,
                          const std::string& table);

// The department-type models of the project and the department fields of a model.
struct Departments {
  std::set<std::string, std::less<>> models;  // the department-type model ids
  bool has_department = false;                // one of them is "department"
  std::map<std::string, std::string> fields;  // department field -> department-type model
  std::map<std::string, std::string> by_model;  // department-type model -> its field
};

// What a grouped read asks of the realtime values (group/logic_group.cc).
struct RealtimeAggregates;

// Who reads: the root user and administrators read without a scope.
struct Reader {
  std::string project;
  std::string user_id;
  bool scoped = false;  // subject to row-level permissions
  // A scoped reader's user row (read for the administrator check) and login context (read
  // at the first narrowing), shared by every scope of the read (the records', the related
  // records', the edit flags').
  std::shared_ptr<permission::logic::ReaderContext> context;
};

class TableData : public Records {
 public:
  explicit TableData(Deps deps);

  Page Query(const ctx::Context& c, QueryParam& in) const override;
  Page QueryByTableId(const ctx::Context& c, QueryParam& in) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& archive,
                   const std::string& id, const std::string& user_id, const std::string& table_id) const override;
  json::object GetAsRoot(const ctx::Context& c, const std::string& project, const std::string& archive,
                         const std::string& id, const std::string& table_id, const json::object& model,
                         const json::object& stored) const override;
  std::vector<json::object> QueryByDB(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                      db::QueryOption query) const override;
  json::object GetByDB(const ctx::Context& c, const std::string& project, const std::string& table_id,
                       const std::string& id) const override;
  json::array FindTagByID(const ctx::Context& c, const std::string& project, const std::string& table_id,
                          const std::string& id, const std::string& user_id) const override;
  json::array FindQueryCommandsByID(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                    const std::string& user_id, const std::string& id) const override;

  // --- the steps (one file each) ---
  // The reader of one read: scoped (under row-level permissions) or not, checked once.
  Reader ReaderOf(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // Narrows the option's filter, as it stands, to the model's records the reader may
  // view; false when none.
  bool NarrowToView(const ctx::Context& c, const Reader& reader, const json::object& model,
                    db::QueryOption& option) const;
  // The scope of related models' records for the reader (null when unscoped).
  store::RelatedScope RelatedScopeOf(const ctx::Context& c, const Reader& reader) const;
  Departments DepartmentsOf(const ctx::Context& c, const std::string& project, const json::object& model) const;
  // The caller's focus flags of the records (device models).
  std::map<std::string, bool> FocusOf(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                      const std::string& model_id, const json::array& ids) const;
  // The ids of the records the reader may edit, among `ids`.
  std::set<std::string> Editable(const ctx::Context& c, const Reader& reader, const json::object& model,
                                 const std::string& collection, const ModelFields& fields,
                                 const json::array& ids) const;
  // The users and departments of a warning object filled from the caches.
  void FillWarning(const ctx::Context& c, const std::string& project, json::object& warning,
                   bool has_department) const;
  // "_settings" of each record: the features the projection names, from the per-asset rows
  // (those of archived assets for the archive copy).
  void AttachSettings(const ctx::Context& c, const std::string& project, bool archive, const json::object& model,
                      const json::object& projection, std::vector<json::object>& records) const;

  const Deps& deps() const { return deps_; }

 private:
  // The grouped read of a checked, narrowed and rewritten option (group/logic_group.cc).
  Page Grouped(const ctx::Context& c, const Reader& reader, QueryParam& in, const json::object& model,
               const ModelFields& fields, const json::object& projection_origin) const;
  // The realtime aggregates of the records' groups; of each record its id and the
  // grouped fields' members, in the order of rt.fields.
  std::vector<json::object> RealtimeGroups(const ctx::Context& c, const std::string& project,
                                           const std::string& model_id, const RealtimeAggregates& rt,
                                           const std::vector<store::TableData::Members>& records) const;
  // The record read (or taken as the caller read it, when `stored` is set) and enriched
  // for the reader, once the view has let it through.
  json::object Enriched(const ctx::Context& c, const std::string& project, const std::string& archive,
                        const std::string& id, const std::string& user_id, const std::string& table_id,
                        const json::object& model, const ModelFields& fields, const Reader& reader,
                        const json::object* stored = nullptr) const;
  Page DataSourceQuery(const ctx::Context& c, const QueryParam& in, const json::object& model,
                       const json::object& source) const;

  Deps deps_;
};

}  // namespace record::query::logic
