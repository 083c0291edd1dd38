// Get: one record of a kind.
#include <set>
#include <string>

#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/model/reads.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"

namespace acquisition::logic {

namespace {

// Answers one record of a kind as text and in the caller's result value. Get picks the branch by
// kind, reads through the matching collaborator and hands the document to Answer, mostly with the
// schema of that kind. A model takes a longer path: GetModel reads its row, uses that to read the
// dynamic columns, and ShapeModel trims the outcome. Roles and departments are read as the root
// user, whoever the request acts for.
constexpr std::string_view kZeroTime = "0001-01-01";

bool IsZeroTimeText(const json::value& v) {
  return v.is_string() && v.get_string().size() >= 10 && std::string_view(v.get_string()).starts_with(kZeroTime);
}

bool IsNullOrEmptyText(const json::value& v) { return v.is_null() || (v.is_string() && v.get_string().empty()); }

// A feature column's text as the caches read it: an object, else a list, else the text.
json::value FeatureValue(const json::string& text) {
  // An empty column counts as a feature without settings, the same form that a missing one gets in
  // ShapeModel.
  if (text.empty()) return json::object();
  try {
    json::value v = json::Parse(text);
    // Text such as 5 parses, but to a number, so it falls through and is returned as the original
    // text; so is text the parser rejects.
    if (v.is_object() || v.is_array()) return v;
  } catch (const std::invalid_argument&) {
  }
  return text;
}

// The model row as the caches keep it: the feature list as a list, empty fixed keys and
// zero times left out, feature columns decoded, and only the features the list names.
void ShapeModel(json::object& doc) {
  static const std::set<std::string_view> kFixed = {
      "id",        "icon",      "draft",      "order",        "title",        "schema",
      "catalog",   "creator",   "i18nProp",   "dashboard",    "showField",    "permission",
      "dashboardIds", "languageType", "defaultProperties"};
  // Holds the listed features still waiting for a value. The loop below takes out the ones it
  // decodes, and the rest are filled in at the end.
  std::set<std::string, std::less<>> features;
  if (auto it = doc.find("function"); it != doc.end()) {
    if (it->value().is_null()) {
      // Without a list no feature is named, so the loop drops every column that is neither a fixed
      // key nor createTime.
      doc.erase(it);
    } else if (it->value().is_string()) {
      json::array list;
      if (!it->value().get_string().empty()) {
        json::value decoded = json::Parse(it->value().get_string());
        if (!decoded.is_array()) throw std::invalid_argument("function is no list");
        list = std::move(decoded.get_array());
      }
      for (const auto& name : list) {
        // An entry that is no string stays in the list but names no feature.
        if (name.is_string()) features.emplace(name.get_string());
      }
      it->value() = std::move(list);
    }
  }
  // The iterator moves on in the last step only, because erase already gives the next position.
  for (auto it = doc.begin(); it != doc.end();) {
    const std::string_view key = it->key();
    json::value& v = it->value();
    bool remove = false;
    if (kFixed.contains(key)) {
      remove = IsNullOrEmptyText(v);
    } else if (key == "function") {
    } else if (key == "createTime") {
      // Unlike the fixed keys, a null or empty creation time is kept; only a zero time goes.
      remove = v.is_string() && std::string_view(v.get_string()).starts_with(kZeroTime);
    } else if (auto f = features.find(key); f == features.end()) {
      remove = true;
    } else if (v.is_string()) {
      v = FeatureValue(v.get_string());
      features.erase(f);
    }
    if (!remove && IsZeroTimeText(v)) remove = true;
    it = remove ? doc.erase(it) : std::next(it);
  }
  // With the list ["a","b"], a holding {"x":1}, b null and c holding [], the document keeps a
  // decoded, gets an empty object for b and loses c.
  for (const auto& name : features) doc[name] = json::object();
}

}  // namespace

std::string DataLocalAcquire::Get(const ctx::Context& c, std::string_view kind, std::string_view project,
                                  std::string_view id, Result result) {
  if (kind == "role") {
    json::object role = WrapFailure([&] { return x_.roles->Get(c, project, x_.root_user, id); });
    return Answer(entity::RoleSchema(), role, result);
  }
  if (kind == "user") {
    entity::Row row = x_.users->Get(c, project, id);
    // An empty id is how a missing row shows. The error is thrown outside WrapFailure, so callers
    // receive ErrNotFound itself.
    if (row.Text("id").empty()) throw errors::ErrNotFound;
    // Blanked before the conversion, so the stored password reaches neither the text nor the
    // result.
    row.Set("password", std::string());
    json::object user = WrapFailure([&] { return entity::UserSchema().FromEntity(row); });
    return Answer(entity::UserSchema(), user, result);
  }
  if (kind == "dept") {
    json::object dept = WrapFailure([&] { return x_.departments->Get(c, project, x_.root_user, id); });
    return Answer(entity::DeptSchemaNoStruct(), dept, result);
  }
  if (kind == "flow") {
    // The remote read fills the result and returns the reply's bytes, so no schema or Answer is
    // involved.
    return WrapFailure([&] { return x_.platform->GetFlow(c, project, id, result); });
  }
  if (kind == "table") {
    json::object model = GetModel(c, project, id);
    return Answer(model, result);
  }
  if (kind == "catalog") {
    entity::Row row = WrapFailure([&] { return x_.catalogs->Get(c, project, id); });
    json::object catalog = WrapFailure([&] { return entity::CatalogSchema().FromEntity(row); });
    return Answer(entity::CatalogSchema(), catalog, result);
  }
  if (kind == "systemVariable") {
    json::object variable = WrapFailure([&] { return x_.system_variables->Get(c, project, id); });
    return Answer(entity::SystemVariableSchema(), variable, result);
  }
  // An unknown kind gives empty text, not an error, and leaves the result alone.
  return {};
}

json::object DataLocalAcquire::GetModel(const ctx::Context& c, std::string_view project, std::string_view id) {
  const std::string model_id(id);
  entity::Row row = x_.models->Get(c, project, model_id);
  if (row.Text("id").empty()) throw errors::ErrNotFound;
  // The definition made from the row is what GetDynamic needs to read the model's dynamic
  // document, hence two reads in this order.
  const json::object definition = entity::TableSchema().FromEntity(row);
  json::object doc = WrapFailure([&] { return x_.models->GetDynamic(c, project, model_id, definition); });
  ShapeModel(doc);
  return doc;
}

}  // namespace acquisition::logic
