// The record reads over the SQL client and the model layouts. CheckCollection reads
// model's "table".
#include "core/record/reads.h"

#include <boost/algorithm/string/trim.hpp>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "lib/db/client.h"
#include "lib/db/query_option.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace record::store {

namespace record_reads_detail {

// Text of nothing but white space counts as blank. Only a copy is trimmed, so the callers go on
// with the id or name as it was given.
bool Blank(const std::string& s) { return boost::algorithm::trim_copy(s).empty(); }

db::QueryOption Filter(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

}  // namespace record_reads_detail

// Numbers, booleans and null fall through to false, so 0 and false are compared with other records
// like any other value.
bool Unchecked(const json::value& v) {
  if (v.is_string()) return v.get_string().empty() || v.get_string() == "[]";
  if (v.is_array()) return v.get_array().empty();
  if (v.is_object()) return v.get_object().empty();
  return false;
}

using namespace record_reads_detail;

Reads::Reads(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts)
    : db_(std::move(db)), layouts_(std::move(layouts)) {}

void Reads::CheckCollection(const ctx::Context& c, const std::string& project, const std::string& id) const {
  if (Blank(id)) throw errors::New400Response(frame::codes::kBlankModelID, "表id为空");
  // Models are themselves rows of "table", so a count by id tells whether the model exists.
  const int64_t n = db_->Count(c, project, "table", Filter({{"id", id}}), &entity::TableSchema().Table());
  if (n == 0)
    throw errors::NewResponseWithField(400, "", frame::codes::kNoSuchModel, json::object{{"id", id}}, "表ID %s 不存在",
                                       id);
}

void Reads::CheckID(const ctx::Context& c, const std::string& project, const std::string& table,
                    const std::string& id, const std::string& old_id) const {
  if (Blank(id)) throw errors::New400Response(frame::codes::kBlankID, "");
  // An unchanged id would find the record itself and be refused as taken. The blank check stands
  // before this, so a blank id is refused even when old_id is blank too.
  if (id == old_id) return;
  if (db_->Count(c, project, table, Filter({{"id", id}})) > 0) {
    throw errors::NewResponseWithField(400, "id", frame::codes::kIDTaken, json::object{{"id", id}}, "编号[%s]已被占用", id);
  }
}

void Reads::CheckName(const ctx::Context& c, const std::string& project, const std::string& table,
                      const std::string& id, const std::string& name) const {
  if (Blank(name)) throw errors::New400Response(errors::codes::kBlankName, "");
  // The record's own row is left out of the count, so saving it again under its present name
  // passes.
  if (db_->Count(c, project, table, Filter({{"id", {{"$ne", id}}}, {"name", name}})) > 0) {
    throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", name);
  }
}

void Reads::CheckUniqueField(const ctx::Context& c, const std::string& project, const std::string& table,
                             const std::string& id, const std::string& field, const json::value& value,
                             const std::string& title) const {
  // Empty values return before the query, so many records can leave a unique field empty.
  if (Unchecked(value)) return;
  json::object filter{{"id", {{"$ne", id}}}};
  filter[field] = value;  // a field named "id" replaces the exclusion of the record itself
  if (db_->Count(c, project, table, Filter(std::move(filter))) > 0) {
    throw errors::NewResponseWithField(400, "", frame::codes::kUniqueValueTaken, json::object{{"title", title}},
                                       "[%s]的值[%s]已被占用", title, PlainText(value));
  }
}

std::optional<json::object> Reads::Get(const ctx::Context& c, const std::string& project, const std::string& table,
                                       const std::string& id, const json::object& definition) const {
  // The row is read and turned into JSON with the same layout, and the local pointer keeps that
  // layout alive through both steps.
  auto layout = layouts_->RecordLayout(project, definition);
  entity::Row row;
  // A missing record is reported as an empty optional and not thrown, so the caller has to decide
  // what it means.
  if (!db_->FindByID(c, project, table, db::Param(id), &row, layout.get())) return std::nullopt;
  return entity::RowToJson(*layout, row);
}

// Lists are handled by recursion: ["a",["b",2]] becomes [a [b 2]]. Documents, numbers, booleans
// and null keep their JSON form, so texts inside a document still have their quotes.
std::string PlainText(const json::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& e : v.get_array()) {
      if (out.size() > 1) out += ' ';
      out += PlainText(e);
    }
    return out + "]";
  }
  return json::Marshal(v);
}

}  // namespace record::store
