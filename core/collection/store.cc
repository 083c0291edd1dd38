/*
 * Fits the kit's record table to one description, which decides per call how a read or write
 * behaves. Shared collections go through the kit's own Update and Replace; the own variant writes
 * straight through the client by the path's id. The description is held by reference and must
 * outlive the store.
 */
#include "core/collection/store.h"

#include "lib/db/client.h"
#include "lib/entity/schema.h"
#include "lib/errors/response_error.h"

namespace collection::store {

Collection::Collection(std::shared_ptr<db::Client> db, const Description& description)
    : RecordTable(std::move(db), description.kind(), kit::TableShape().List(description.listed)),
      d_(description) {}

std::optional<json::object> Collection::Get(const ctx::Context& c, std::string_view project,
                                            std::string_view id) const {
  try {
    return RecordTable::Get(c, project, id);
  } catch (const errors::ResponseError& e) {
    // Not found turns into an empty read only where the description asks for it; any other
    // response error goes on to the caller.
    if (d_.missing_reads_empty && e.code() == errors::ErrNotFound.code()) return std::nullopt;
    throw;
  }
}

void Collection::Update(const ctx::Context& c, std::string_view project, std::string_view id,
                        const json::object& doc) const {
  if (d_.variant != Variant::kOwn) {
    RecordTable::Update(c, project, id, doc);
    return;
  }
  db().UpdateByID(c, project, kind().TableName(), std::string(id), db::Record{ToRow(doc), &kind().Table()});
}

void Collection::Replace(const ctx::Context& c, std::string_view project, std::string_view id,
                         const json::object& doc) const {
  if (d_.variant != Variant::kOwn) {
    RecordTable::Replace(c, project, id, doc);
    return;
  }
  db::Record r{ToRow(doc), &kind().Table()};
  // Set after ToRow so that the path's id is the one written, whatever id the document carries.
  r.row.Set("id", std::string(id));
  db().ReplaceByID(c, project, kind().TableName(), std::string(id), r);
}

std::shared_ptr<Collection> NewCollection(std::shared_ptr<db::Client> db, const Description& description) {
  return std::make_shared<Collection>(std::move(db), description);
}

}  // namespace collection::store
