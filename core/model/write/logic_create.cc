// Model create: the checked and completed definition, its three column sets, the model
// row with its relations, the "add" messages of lookup-reference and formula fields and
// the change log "表增加".
#include <exception>
#include <utility>

#include "core/model/errors.h"
#include "core/model/logic_impl.h"
#include "core/model/events/logic_events.h"
#include "core/model/write/dashboard_links.h"
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "lib/errors/steps.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace model::logic {

namespace create_flow {

// The steps every model write shares (logic_write.h, change.h).
using namespace write_flow;

// One more than the highest order of the project's models; 0 for the first.
double NextOrder(store::TableSchema& store, const ctx::Context& c, const std::string& project) {
  // Sorting downwards by `order` with a limit of one makes the database find the maximum. Stored
  // orders 0 and 5 give 6; a top row whose order is not a number gives 0.
  db::QueryOption q;
  q.sort = json::object{{"order", -1}};
  q.limit = 1;
  q.project = json::object{{"order", 1}};
  std::vector<entity::Row> rows;
  store.Query(c, project, q, &rows);
  if (rows.empty()) return 0;
  const json::object doc = entity::TableSchema().FromEntity(rows.front());
  const json::value* order = doc.if_contains("order");
  return order && order->is_number() ? order->to_number<double>() + 1 : 0;
}

// The display properties of the data points shown in the table join the built-in fields,
// which then complete `schema` and `draft`.
void AddBuiltInFields(json::object& doc) {
  // `defaultProperties` must hold an object, since the pointer is not checked here; Create asks
  // HasEntries first. The copy collects the display properties before it is written back at the
  // end.
  json::object fields = *ObjectAt(doc, "defaultProperties");
  for (const auto& [id, tag] : TagsByID(doc.if_contains("device"), doc.if_contains("computed"))) {
    // A data point set to show a select field gets no display property of its own.
    if (ShownInTable(tag) && !ShowsSelectField(tag)) fields[DisplayKey(id)] = DisplayProperty(id, tag);
  }
  for (const char* group : {"schema", "draft"}) {
    // A group the caller did not send starts from an empty object, so a model with built-in fields
    // gets both `schema` and `draft`.
    const json::object* old = ObjectAt(doc, group);
    doc[group] = MergeBuiltIn(old ? *old : json::object(), fields);
  }
  doc["defaultProperties"] = std::move(fields);
}

// The first entry of the form that can show the model, when none is chosen.
void ChooseShowField(json::object& doc, const json::object& schema, const std::vector<std::string>& candidates) {
  // A field the caller chose is kept without being tested against the candidates.
  if (!TextAt(doc, "showField").empty()) return;
  const json::value* form = schema.if_contains("form");
  if (!form || !form->is_array()) return;
  for (const auto& entry : form->get_array()) {
    const std::string key = util::loose::InterfaceTypeToString(entry);
    // The form's order decides, not that of the candidates: the form ["calc", "count"] with
    // "count" as the sole candidate gives "count". Without a match `showField` stays unset.
    if (std::find(candidates.begin(), candidates.end(), key) != candidates.end()) {
      doc["showField"] = key;
      return;
    }
  }
}

json::object Create(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                    json::object doc) {
  // With the list gone, the DashboardLinks call further down returns an empty step, so a create
  // changes no links.
  doc.erase("dashboard");
  if (const json::value* f = doc.if_contains("function"); !f || f->is_null()) doc["function"] = json::array();
  DecodeDefinition(doc);

  std::string id = TextAt(doc, "id");
  if (id.empty()) {
    id = crypto::NewObjectID();
    // The new id goes back into the document because the row is built from it.
    doc["id"] = id;
  }
  doc["creator"] = caller.user_id;
  addFormatedList(doc);
  // The empty old id marks this as a new model. Both checks come before any table is touched, and
  // the id is judged first, so its refusal wins when the title is bad too.
  deps.store->writes().CheckID(c, project, id, "");
  deps.store->writes().CheckTitle(c, project, id, TextAt(doc, "title"), CatalogID(doc));
  const auto languages = Languages(doc.if_contains("languageType"));
  // An order sent as 0 is kept; just a missing or null one is computed.
  if (const json::value* order = doc.if_contains("order"); !order || order->is_null()) {
    doc["order"] = NextOrder(*deps.store, c, project);
  }
  // This has to precede NormalizeFields, so that the built-in fields are normalized with the sent
  // ones and can be candidates for `showField`.
  if (HasEntries(doc, "defaultProperties")) AddBuiltInFields(doc);

  if (HasEntries(doc, "schema")) {
    json::object schema = *ObjectAt(doc, "schema");
    std::vector<std::string> candidates;
    // Candidates are gathered from `schema` alone; the draft below passes null for them and so has
    // no say in `showField`.
    NormalizeFields(schema, {languages ? &*languages : nullptr, &candidates, false});
    ChooseShowField(doc, schema, candidates);
    doc["schema"] = std::move(schema);
  }
  if (HasEntries(doc, "draft")) {
    json::object draft = *ObjectAt(doc, "draft");
    NormalizeFields(draft, {languages ? &*languages : nullptr, nullptr, false});
    doc["draft"] = std::move(draft);
  }

  store::TableSchema& store = *deps.store;
  // This must stay behind CheckID, which has established that no model owns the id; run earlier,
  // it could meet the record table of an existing model. It also has to precede the migrations
  // that set up the new table.
  store.writes().DropLeftoverRecordTable(project, id);
  store::TableSchema::Migrations migrations;
  // This and the next two calls append to one list, which CreateWrap takes along with the row: the
  // model's record table, the shared "table_record", then the table of the models themselves.
  errors::WithCode(model::codes::kRecordTableMigration, [&] {
    store.layouts().ChangeTableStruct(project, id, doc, &migrations, model::codes::kRecordTableMigration);
  });
  errors::WithCode(model::codes::kAssetTableMigration, [&] {
    store.layouts().ChangeTableRecordStruct(project, "table_record", doc, &migrations,
                                            model::codes::kAssetTableMigration);
  });
  errors::WithCode(model::codes::kModelTableMigration, [&] {
    store.layouts().ChangeTableStructStruct(project, doc, &migrations, model::codes::kModelTableMigration);
  });
  json::object row_data = doc;
  layout::DynamicRow row = errors::WithCode(model::codes::kRowLayoutFailed,
                                            [&] { return store.layouts().GetTableStruct(project, row_data, doc); });
  const auto relations = store::Relations::GetTableRelations(doc);
  store.writes().CreateWrap(c, project, &row, doc, relations, migrations, DashboardLinks(c, project, doc));

  const json::object* schema = ObjectAt(doc, "schema");
  const json::object empty;
  // The model is already committed here, so a failed message is logged and the create still
  // answers with its id. Each sender has its own try, so a failure of the first does not keep the
  // second from running.
  for (auto send : {&sendSearchRelateAdd, &sendFormulaRelateAdd}) {
    try {
      send(deps, c, project, id, schema ? *schema : empty);
    } catch (const std::exception& e) {
      logger::Warnf("模型关联消息发送失败 %s", std::string(e.what()));
    }
  }
  if (caller.request_type != "service") {
    // The empty object stands where a change passes the stored row, as a create has no earlier
    // state.
    writeTableLog(deps, c, project, caller,
                  TableLogEntry{caller.user_id, "表增加", "表增加", id, doc, json::object(), TextAt(doc, "title")});
  }
  return json::object{{"InsertedID", id}};
}

}  // namespace create_flow

}  // namespace model::logic
