// The two reads of the whole settings document: the full one with the warning-kind merge
// and the dependency list, and the public part the login page reads without a token.
#include <array>
#include <string_view>

#include "core/setting/logic_impl.h"
#include "core/setting/document/warning_kinds.h"
#include "lib/entity/credential.h"
#include "lib/entity/kinds.h"

namespace setting::logic {

namespace {

// The default projection, the encoding and the masking all use this one schema, so they agree on
// the columns.
const entity::Schema& Kind() { return entity::SettingSchemaNoStruct(); }

// An option without a projection selects every column of the settings row.
db::QueryOption WithColumns(db::QueryOption option) {
  if (option.project.empty()) {
    for (const auto& column : Kind().Table().columns) option.project[column.name] = 1;
  }
  return option;
}

// An allow-list: a column not named here stays out of the public answer. The spellings are lookup
// keys and must match the document's; the size 26 must change with the list.
constexpr std::array<std::string_view, 26> kPublicKeys = {
    "logo", "name", "reception_logo", "reception_name", "layout", "layout_mode", "theme", "customPage",
    "rectption_login_next_page", "rectption_login_next_page_hangtime", "rectption_login_page",
    "rectption_logout_page", "copyright", "mobilePage", "mobileTheme", "backgroundImage", "routers",
    "notShowCodeAdmin", "notShowCode", "passwordLength", "scene", "reception_system_name", "mainmenu", "language",
    "userExpand", "dependencies"};

// "userExpand" without the user form: its lists and properties emptied, its rules shown.
json::value PublicUserExpand(const json::value* expand) {
  // Missing, non-object and empty values all become {}; a filled object gets the four emptied
  // members even if it lacked them.
  if (!expand || !expand->is_object() || expand->get_object().empty()) return json::object();
  json::object shown = expand->get_object();
  shown["form"] = json::array();
  shown["listFields"] = json::array();
  shown["properties"] = json::object();
  shown["required"] = json::array();
  return shown;
}

}  // namespace

Reads::Reads(std::shared_ptr<store::Setting> store, std::shared_ptr<const store::Dependency> dependency,
             std::string warningkind)
    : store_(std::move(store)), dependency_(std::move(dependency)), warningkind_(std::move(warningkind)) {}

json::value Reads::CurrentDependency() const {
  auto doc = dependency_ ? dependency_->Get() : nullptr;
  return doc ? json::value(*doc) : json::value(nullptr);
}

// Reads twice: the first read may write missing warning kinds back, the second answers what the
// rows hold afterwards. The option is therefore copied for the first read and moved only into the
// second.
Found Reads::Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
                   Secrets secrets) const {
  option = WithColumns(std::move(option));
  store::Rows first = store_->Documents(c, project, option);
  if (first.docs.empty()) return {};
  json::object& stored = first.docs.front();
  json::value* warning = stored.if_contains("warning");
  json::value* kinds = warning && warning->is_object() ? warning->get_object().if_contains("warningkind") : nullptr;
  // The reference list is decoded only when the row holds a list. With five of the seven names
  // stored, two are appended and one patch is written; the next read appends none and writes
  // nothing.
  if (kinds && kinds->is_array() && MergeWarningKinds(kinds->get_array(), ReferenceWarningKinds(warningkind_))) {
    const auto* id = stored.if_contains("id");
    // The merge changed the list in place, so *warning already contains it, along with the
    // object's other members.
    store_->Patch(c, project, id && id->is_string() ? std::string(id->get_string()) : std::string(),
                  json::object{{"warning", *warning}}, {}, 0);
  }
  store::Rows second = store_->Documents(c, project, std::move(option));
  if (second.docs.empty()) return {};
  json::object doc = Kind().Encode(second.docs.front());
  doc["dependencies"] = CurrentDependency();
  // Comes after the dependency list is set, so that list is masked too.
  if (secrets == Secrets::kMasked) entity::MaskSecrets(Kind(), doc);
  return {second.count, std::move(doc)};
}

Found Reads::QuerySafe(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  store::Rows rows = store_->Documents(c, project, WithColumns(std::move(option)));
  if (rows.docs.empty()) return {};
  const json::object full = Kind().Encode(rows.docs.front());
  json::object part;
  for (std::string_view key : kPublicKeys) {
    if (const json::value* v = full.if_contains(key)) part[key] = *v;
  }
  // Replaces the full "userExpand" the loop has just copied, so this line must stay after it.
  part["userExpand"] = PublicUserExpand(full.if_contains("userExpand"));
  part["dependencies"] = CurrentDependency();
  // There is no caller to judge here, so masking is unconditional.
  entity::MaskSecrets(Kind(), part);
  return {rows.count, std::move(part)};
}

}  // namespace setting::logic
