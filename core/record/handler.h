// The HTTP front of a model's records under "/core/t": each handler reads the project, the
// caller, the model id of the path and its route's parameters and body, calls one
// operation of the record reads, the record writes, the data permissions or the import,
// and answers. What a caller may see or change is the logic's.
#pragma once

#include <memory>
#include <string>

#include "core/record/import/logic.h"
#include "core/record/query/logic.h"
#include "core/record/write/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}
namespace permission::logic {
class NodeFilters;
}

namespace record::handler {

struct Deps {
  std::shared_ptr<const query::logic::Records> reads;
  std::shared_ptr<const write::logic::Records> writes;
  std::shared_ptr<const permission::logic::NodeFilters> permissions;
  // Null until the workbook import is bound: its route answers 501.
  std::shared_ptr<const import::logic::Importer> importer;
  std::shared_ptr<const auth::Auther> tokens;
  std::string root_user;  // `UserName` of the "Root" settings block
};

class TableData {
 public:
  explicit TableData(Deps deps) : d_(std::move(deps)) {}

  // GET "/t/warningfilter": the caller's warning filter entries.
  void GetWarningFilterIDs(http::Context& c) const;
  // POST "/t/dept" {"table", "data": [department ids]}: the record filters of those
  // departments; a body without a list under "data" is 400.
  void FindTableDataDeptByDeptIDs(http::Context& c) const;

  // GET ":table/d": the records, the total in the header "Count".
  void Query(http::Context& c) const;
  // GET ":table/d/:id": the record, or an empty document.
  void Get(http::Context& c) const;
  // GET ":table/d/checkAdd": {"addPermission"}, "Count" 0.
  void CheckAdd(http::Context& c) const;
  // GET ":table/d/archive": the archive reader, not built yet (501).
  void Archive(http::Context& c) const;
  // GET ":table/d/tag/:id": the asset's data points, their number in "Count"; an asset
  // the caller may not view has none.
  void FindQueryTagByID(http::Context& c) const;
  // GET ":table/d/command/:id": the commands of the asset and its child assets.
  void FindQueryCommandsByID(http::Context& c) const;
  // POST ":table/d/tags" [ids]: each id, as text, to the data points of its asset.
  void FindQueryTagByIDs(http::Context& c) const;

  // POST ":table/d": a body without "id" gets a new object id; {"InsertedID"}.
  void Create(http::Context& c) const;
  // POST ":table/d/many": a list of documents, each without "id" given a new one.
  void SaveMany(http::Context& c) const;
  // POST ":table/d/import/excel/:notSkip/:replaceAll": the workbook upload "file" with
  // the form value "columns"; 501 while no importer is bound.
  void ImportExcel(http::Context& c) const;
  // PUT ":table/d/:id"; {"status": "OK"}.
  void Replace(http::Context& c) const;
  // DELETE ":table/d/:id" ("archive", "attachment" exactly "true" to act).
  void Delete(http::Context& c) const;
  // DELETE ":table/d/many" (the "query" parameter's filter); "Count" and {"count"}.
  void DeleteMany(http::Context& c) const;
  // DELETE ":table/d/drop": checks the model only; {"status": "OK"}.
  void Drop(http::Context& c) const;
  // PATCH ":table/d/*id": exactly "/many" is the batch update (its "query" parameter
  // required), "/change/<id>" the id change, any other value names the record to update.
  void Patch(http::Context& c) const;

 private:
  // The caller, the model and the project; with `body` the document the body holds.
  write::logic::InputParam InputOf(http::Context& c, bool body = true) const;
  // The user the data points are read as: the root user for the service's own callers.
  std::string PointReader(const http::Context& c) const;
  void UpdateMany(http::Context& c) const;
  void Change(http::Context& c, const std::string& id) const;

  Deps d_;
};

// The path's model id unescaped as a query component ("a+b" is "a b"); a malformed escape
// is 400 "url解码表表名失败:%s", or with `bare` the unescaping error itself.
std::string TableOf(const http::Context& c, bool bare = false);

}  // namespace record::handler
