/*
 * Keeps the rules of the catalog tree in front of the store. A write first completes the document
 * with its id and stored type, then checks the name and, for an existing catalog, the move, and
 * only then goes through the schema into the store, so a refused write leaves the rows alone.
 * Reads travel the other way, from row to entity to JSON. The methods share deps_ and nothing
 * else; what outlives a call is in the store.
 */
#include "core/catalog/logic_impl.h"

#include <algorithm>
#include <optional>

#include "core/catalog/errors.h"
#include "core/model/logic.h"
#include "core/role/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/cleared_keys.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"
#include "lib/util/relation_keys.h"

namespace catalog::logic {

namespace {

constexpr std::string_view kRelationTexts[] = {"model.", "node.", "table.", "catalog.", "site.", "user."};
// Request key, then relation column: a condition on "userId" turns into one on "user".
constexpr util::query::RelationKey kRelationIdKeys[] = {{"nodeId", "node"},   {"siteId", "site"},
                                                        {"userId", "user"},   {"modelId", "model"},
                                                        {"tableId", "table"}, {"catalogId", "catalog"}};

const entity::Schema& Kind() { return entity::CatalogSchema(); }

// A missing, null or non-text value reads as the empty text, so callers test for emptiness alone.
std::string TextOf(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The parent the document names with an object holding a text "id"; none otherwise.
std::optional<std::string> NamedParent(const json::object& doc) {
  const json::value* parent = doc.if_contains("parent");
  if (parent == nullptr || !parent->is_object()) return std::nullopt;
  const json::value* id = parent->get_object().if_contains("id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  // An empty id is still a value: CheckName then looks among the roots, while nullopt makes it
  // look across the whole type.
  return std::string(id->get_string());
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  // Cannot be npos once `first` was found. " pumps " gives first 1 and last 5, so 5 characters are
  // kept.
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// The name scope includes the type, so a document without one has to be checked under the stored
// type. An unknown id has an empty row, and the document then stays as it came.
void KeepStoredType(json::object& doc, const entity::Row& stored) {
  if (TextOf(doc, "type").empty() && !stored.Text("type").empty()) doc["type"] = stored.Text("type");
}

}  // namespace

Catalogs::Catalogs(Deps deps) : deps_(std::move(deps)) {}

bool Catalogs::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return role::logic::RootOrAdministrator(*deps_.roles, c, project, user_id, deps_.root_user);
}

void Catalogs::CheckName(const ctx::Context& c, const std::string& project, const json::object& doc) const {
  const std::string name = TextOf(doc, "name");
  // Trimming serves the blank test alone; the name is counted as given, so " pumps " does not
  // clash with "pumps".
  if (Trimmed(name).empty())
    throw errors::NewResponseWithField(400, "name", errors::codes::kBlankName, json::object(), "");
  if (deps_.store->CountName(c, project, TextOf(doc, "id"), name, TextOf(doc, "type"), NamedParent(doc)) > 0) {
    throw errors::NewResponseWithField(400, "name", errors::codes::kNameTaken, json::object(), "名称[%s]已被占用", name);
  }
}

void Catalogs::CheckMove(const ctx::Context& c, const std::string& project, const std::string& id,
                         const json::object& doc) const {
  const std::optional<std::string> parent = NamedParent(doc);
  if (!parent || parent->empty()) return;
  const std::vector<std::string> subtree = deps_.store->Subtree(c, project, id);
  // The list holds `id` itself, so this also refuses a catalog as its own parent.
  if (std::find(subtree.begin(), subtree.end(), *parent) != subtree.end()) {
    throw errors::NewResponseWithField(400, "parent", codes::kMovedBelowItself, json::object(), "");
  }
}

std::string Catalogs::Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             json::object doc) const {
  std::string id = TextOf(doc, "id");
  if (id.empty()) id = crypto::NewObjectID();
  doc["id"] = id;
  // Runs before the default parent is set: a document without one is held against its whole type,
  // where {"id": ""} would narrow the check to the roots.
  CheckName(c, project, doc);
  doc["user"] = json::object{{"id", user_id}};
  if (const json::value* parent = doc.if_contains("parent"); parent == nullptr || parent->is_null()) {
    doc["parent"] = json::object{{"id", ""}};
  }
  if (const json::value* order = doc.if_contains("order"); order == nullptr || order->is_null()) {
    // The highest of the whole project, not of the siblings: 10 gives 11, and no order at all
    // gives 0.
    const std::optional<double> highest = deps_.store->HighestOrder(c, project);
    doc["order"] = highest ? *highest + 1 : 0.0;
  }
  deps_.store->Create(c, project, Kind().ToEntity(doc));
  return id;
}

void Catalogs::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      json::object fields) const {
  // Goes first because it may refuse a null key, and at this point nothing has been written.
  const std::vector<std::string> cleared = entity::TakeClearedColumns(Kind(), fields);
  fields["id"] = id;
  const entity::Row stored = deps_.store->Get(c, project, id);
  KeepStoredType(fields, stored);
  // The check takes the parent from the document alone, so a rename without one is compared across
  // the type, not just under the stored parent.
  if (!TextOf(fields, "name").empty()) CheckName(c, project, fields);
  CheckMove(c, project, id, fields);
  deps_.store->Update(c, project, Kind().ToEntity(fields), cleared);
}

void Catalogs::Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       json::object doc) const {
  doc["id"] = id;
  const entity::Row stored = deps_.store->Get(c, project, id);
  KeepStoredType(doc, stored);
  if (!TextOf(doc, "name").empty()) CheckName(c, project, doc);
  CheckMove(c, project, id, doc);
  deps_.store->Replace(c, project, Kind().ToEntity(doc));
}

json::object Catalogs::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  const entity::Row row = deps_.store->Get(c, project, id);
  json::object doc = row.values.empty() ? json::object() : Kind().Encode(Kind().FromEntity(row));
  if (!doc.contains("parent")) doc["parent"] = json::object();
  return doc;
}

Page Catalogs::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  // The rewrites below work in place: `filter` refers into `option`, which then goes to the store.
  json::object& filter = option.filter;
  util::query::ForEachKeyAtPositions(filter, [](std::string_view key) {
    if (key == "online") util::query::FailFilter("catalogs have no online state");
  });
  util::query::ProjectRelationFields(filter, kRelationTexts, option.project);
  util::query::MoveRelationIds(filter, kRelationIdKeys, option.project, util::query::PlainValue::kEmptiedAtTop);
  for (const char* key : {"createTime", "modifyTime"}) util::query::ReadConditionTimes(filter.if_contains(key));

  store::Page rows = deps_.store->Query(c, project, std::move(option));
  Page out;
  out.count = rows.count;
  out.docs.reserve(rows.rows.size());
  for (const auto& row : rows.rows) out.docs.push_back(Kind().Encode(Kind().FromEntity(row)));
  return out;
}

std::vector<std::string> Catalogs::Delete(const ctx::Context& c, const std::string& project,
                                          const std::string& user_id, const std::string& id,
                                          const std::string& cascade) const {
  const bool cascades = cascade == "true";
  // Decided before any row is touched; without a model logic even an administrator is refused.
  if (cascades && (!deps_.models || !Unrestricted(c, project, user_id))) throw errors::ErrNoPerm;
  deps_.store->Get(c, project, id);
  // Read before the delete, which removes the rows that link the subtree together.
  const std::vector<std::string> ids = deps_.store->Subtree(c, project, id);
  deps_.store->DeleteTree(c, project, ids, cascades);
  std::vector<std::string> deleted;
  if (!cascades) return deleted;
  model::logic::Caller service;
  service.user_id = deps_.root_user;
  service.request_type = "service";
  // The catalogs are gone by now, but a cascading DeleteTree leaves the models filed, so they can
  // still be found by the catalog ids.
  for (const auto& model : deps_.store->ModelsIn(c, project, ids)) {
    deps_.models->Delete(c, project, service, model);
    deleted.push_back(model);
  }
  return deleted;
}

}  // namespace catalog::logic
