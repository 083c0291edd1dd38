// The HTTP side of the record writes: request to record logic call to answer.
#pragma once

#include <memory>

#include "core/record/write/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace record::write::handler {

class TableData {
 public:
  TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens);

  // POST ":table/d": a body without "id" gets a new object id; {"InsertedID"}.
  void Create(http::Context& c) const;
  // POST ":table/d/many": a list of documents, each without "id" given a new one; {"InsertedIDs"}.
  void SaveMany(http::Context& c) const;
  // PUT ":table/d/:id"; {"status": "OK"}.
  void Replace(http::Context& c) const;
  // DELETE ":table/d/:id" ("archive", "attachment" exactly "true" to act); {"status": "OK"}.
  void Delete(http::Context& c) const;
  // DELETE ":table/d/many" (the "query" parameter's filter); "Count" and {"count"}.
  void DeleteMany(http::Context& c) const;
  // DELETE ":table/d/drop": checks the model only; {"status": "OK"}.
  void Drop(http::Context& c) const;
  // GET ":table/d/checkAdd": {"addPermission"}, "Count" 0.
  void CheckAdd(http::Context& c) const;
  // PATCH ":table/d/*id": "/many" is the batch update (its "query" parameter required;
  // "Count" and {"count"}), "/change/<id>" the id change, any other value names the record
  // to update; {"status": "OK"}.
  void Patch(http::Context& c) const;

 private:
  // The caller, the model and the project; with `body` the document the body holds.
  logic::InputParam InputOf(http::Context& c, bool body = true) const;
  void UpdateMany(http::Context& c) const;
  void Change(http::Context& c, const std::string& id) const;

  std::shared_ptr<const logic::Records> records_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace record::write::handler
