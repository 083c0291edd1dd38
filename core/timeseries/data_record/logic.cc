/*
 * Decides who may read or change a record and keeps names unique before handing documents to the
 * store. Single reads check the loaded row, while lists first collect ids by the same rule and add
 * them to the caller's filter as a condition. Changes and deletes load the stored record first and
 * throw when it is missing or not the caller's to change. Create, Update and Replace share one
 * mutex, held from the name check through the write. Documents become rows just before the store
 * call and documents again on the way out.
 */
#include <utility>

#include "core/kit/names.h"
#include "core/role/face/admin_check.h"
#include "core/timeseries/data_record/logic_impl.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_rewrite.h"

namespace timeseries::data_record::logic {

namespace {

const entity::Schema& Kind() { return entity::DataRecordSchema(); }

// Other values of the permission type are allowed and match neither constant: such a record is
// hidden from ordinary users other than its creator, but not from unrestricted ones.
constexpr const char* kSelf = "self";
constexpr const char* kPublic = "public";

// "permissionType" follows the permission object when the document has one.
void TakePermissionType(json::object& doc) {
  // A missing permission, one that is no object, or a type in it that is no string leaves the
  // document's own "permissionType" as it was. With "self" on the document and "public" in its
  // permission, the result is "public".
  const auto* permission = doc.if_contains("permission");
  if (permission == nullptr || !permission->is_object()) return;
  const auto* type = permission->as_object().if_contains("permissionType");
  if (type != nullptr && type->is_string()) doc["permissionType"] = *type;
}

// The rule for a single loaded row; Query expresses the same rule as filters, so the two must
// change together. For a "dept" record of u1, u2 gets false, while an administrator gets true.
bool Visible(const entity::Row& row, const std::string& user_id, bool unrestricted) {
  const bool own = row.Text("creator") == user_id;
  if (unrestricted) return own || row.Text("permissionType") != kSelf;
  return own || row.Text("permissionType") == kPublic;
}

// "creatorId" of a condition document becomes a condition on "creator", and the
// projection gains the creator's id and name.
void RewriteCreatorId(json::object& cond, json::object& project) {
  auto* value = cond.if_contains("creatorId");
  if (value == nullptr) return;
  // The projection grows as soon as "creatorId" is present, even if the condition itself is left
  // in place below.
  project["creator.id"] = 1;
  project["creator.name"] = 1;
  // An object counts as a condition when one of its keys contains a "$", as in
  // {"$in":["u1","u2"]}. Other objects, and values that are neither strings nor objects, stay
  // under "creatorId".
  bool operators = false;
  if (value->is_object()) {
    for (const auto& kv : value->as_object()) operators = operators || kv.key().find('$') != std::string_view::npos;
  }
  if (!value->is_string() && !operators) return;
  // The value is moved out first, because the pointer refers into the document and is no longer
  // valid after the erase.
  json::value moved = std::move(*value);
  cond.erase("creatorId");
  cond["creator"] = std::move(moved);
}

// Rewrites the items of an "$and" or "$or" list in place, skipping what is not an object. With
// nested_or it also enters "$or" lists inside the items, and passes false there, so the descent
// ends after one level.
void RewriteEach(json::value* list, json::object& project, bool nested_or) {
  if (list == nullptr || !list->is_array()) return;
  for (auto& item : list->as_array()) {
    if (!item.is_object()) continue;
    RewriteCreatorId(item.as_object(), project);
    if (!nested_or) continue;
    for (auto& kv : item.as_object()) {
      if (kv.key().find("$or") != std::string_view::npos) RewriteEach(&kv.value(), project, false);
    }
  }
}

}  // namespace

DataRecord::DataRecord(std::shared_ptr<const store::DataRecord> store, std::shared_ptr<db::Client> db,
                       std::string root)
    : store_(std::move(store)), db_(std::move(db)), root_(std::move(root)) {}

// The root user is recognised by id first, which spares the administrator check and its database
// access.
bool DataRecord::Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return user_id == root_ || role::logic::AdminRoleCheck(c, *db_, project, user_id);
}

void DataRecord::CheckName(const ctx::Context& c, const std::string& project, const std::string& id,
                           json::object& doc, const std::string& stored_type) const {
  const std::string name = json::TextAt(doc, "name");
  // A write that gives no name is not checked, so a patch of other fields passes. A name of blanks
  // is not empty and goes on to be refused.
  if (name.empty()) return;
  std::string type = json::TextAt(doc, "type");
  if (type.empty()) type = stored_type;
  // The count leaves out the record's own id. If the type is still empty here, holders of the name
  // under any type count.
  kit::RefuseName(name, [&] { return store_->CountNameHolders(c, project, id, name, type); });
}

// Shared by Update, Replace and Delete. A missing record is reported before permission is looked
// at, and the administrator check runs only for callers who are not the creator. Not even the root
// user may change another user's "self" record.
entity::Row DataRecord::Changeable(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                   const std::string& id) const {
  auto stored = store_->Get(c, project, id);
  if (!stored) throw errors::ErrNotFound;
  const bool own = stored->Text("creator") == user_id;
  if (!own && !(Unrestricted(c, project, user_id) && stored->Text("permissionType") != kSelf)) throw errors::ErrNoPerm;
  // The row sits inside an optional, so without the explicit move it would be copied.
  return std::move(*stored);
}

std::string DataRecord::Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                               json::object doc) const {
  // The id must be settled before the name check, which excludes it from the count, and before the
  // write, since it is also the result.
  if (json::TextAt(doc, "id").empty()) doc["id"] = crypto::NewObjectID();
  const std::string id = json::TextAt(doc, "id");
  const auto* creator = doc.if_contains("creator");
  // A creator is kept only as an object with a non-empty id; a plain string, for example, is
  // replaced by the caller.
  if (creator == nullptr || !creator->is_object() || json::TextAt(creator->as_object(), "id").empty()) {
    doc["creator"] = json::object{{"id", user_id}};
  }
  TakePermissionType(doc);
  // Held until the write is done: if it were released after the count, two creates could both
  // count 0 holders and both be stored.
  std::lock_guard lock(names_);
  CheckName(c, project, id, doc, "");
  store_->Create(c, project, Kind().ToEntity(doc));
  return id;
}

void DataRecord::Update(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::string& id, json::object doc) const {
  doc["id"] = id;
  // The owner stays: a change never hands the record to another creator.
  doc.erase("creator");
  // Taken before the stored record is read, so that another Update or Replace through this object
  // cannot change its type between the read and the name check.
  std::lock_guard lock(names_);
  const entity::Row stored = Changeable(c, project, user_id, id);
  CheckName(c, project, id, doc, stored.Text("type"));
  TakePermissionType(doc);
  store_->Update(c, project, Kind().ToEntity(doc));
}

void DataRecord::Replace(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const std::string& id, json::object doc) const {
  doc["id"] = id;
  std::lock_guard lock(names_);
  const entity::Row stored = Changeable(c, project, user_id, id);
  CheckName(c, project, id, doc, stored.Text("type"));
  TakePermissionType(doc);
  entity::Row row = Kind().ToEntity(doc);
  // Set on the finished row, so the stored values win over anything the body gave for these two
  // fields.
  row.Set("createTime", stored.Get("createTime"));
  row.Set("creator", stored.Get("creator"));
  store_->Replace(c, project, std::move(row));
}

json::object DataRecord::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             const std::string& id) const {
  // Needed before the row is looked at, because the answer for a missing record depends on it: an
  // error for unrestricted callers, {} for others, who thus cannot tell a missing record from a
  // hidden one.
  const bool unrestricted = Unrestricted(c, project, user_id);
  auto row = store_->Get(c, project, id);
  if (!row) {
    if (unrestricted) throw errors::ErrNotFound;
    return {};
  }
  if (!Visible(*row, user_id, unrestricted)) return {};
  return Kind().FromEntity(*row);
}

// The projection is left empty; the store adds "id" to it, which is all that is read from the rows
// here.
std::vector<std::string> DataRecord::IdsOf(const ctx::Context& c, const std::string& project,
                                           json::object filter) const {
  db::QueryOption option;
  option.filter = std::move(filter);
  std::vector<std::string> ids;
  for (const auto& row : store_->Query(c, project, std::move(option)).rows) ids.push_back(row.Text("id"));
  return ids;
}

Page DataRecord::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       db::QueryOption option) const {
  if (Unrestricted(c, project, user_id)) {
    // Unrestricted callers miss only other users' "self" records, so those ids are excluded. With
    // none hidden the filter needs no extra condition.
    const auto hidden = IdsOf(c, project, json::object{{"creator", json::object{{"$ne", user_id}}}, {"permissionType", kSelf}});
    if (!hidden.empty()) util::query::RelateFieldQueryToIDQuery(option.filter, "and", "$nin", hidden);
  } else {
    const auto visible = IdsOf(
        c, project, json::object{{"$or", json::array{json::object{{"creator", user_id}}, json::object{{"permissionType", kPublic}}}}});
    // Added even when the list is empty: skipping it, as the other branch does, would remove the
    // restriction and show every record.
    util::query::RelateFieldQueryToIDQuery(option.filter, "and", "$in", visible);
  }
  RewriteCreatorId(option.filter, option.project);
  util::query::ReadConditionTimes(option.filter.if_contains("createTime"));
  // Items of "$and" may hold an "$or" list of their own, which is rewritten too; items of a
  // top-level "$or" are handled at one level.
  RewriteEach(option.filter.if_contains("$and"), option.project, true);
  RewriteEach(option.filter.if_contains("$or"), option.project, false);

  store::Found found = store_->Query(c, project, std::move(option));
  Page page{found.count, {}};
  page.docs.reserve(found.rows.size());
  for (const auto& row : found.rows) page.docs.push_back(Kind().FromEntity(row));
  return page;
}

void DataRecord::Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
                        const std::string& id) const {
  // Called for its exceptions alone; the returned row is not needed.
  Changeable(c, project, user_id, id);
  store_->Delete(c, project, id);
}

}  // namespace timeseries::data_record::logic
