// Walks of the department and catalog trees: a list of ids becomes that list followed by
// every id below them. Departments and catalogs name their parent in the column "parent";
// a record of a department-type model names its parent record inside a relation field of
// its own model. Each walk holds every given id, adds each descendant once in depth-first
// pre-order and ends even when the stored links form a loop. Read failures throw and no
// list is answered; a missing database or table reads as empty.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace dept::logic {

// One walk step over a parent column: appends to *checked every row of `table` below
// `start` that *checked does not hold yet, each followed by its own subtree. Only the key
// "parent" of the tables "dept" and "catalog" is walked; any other pair does nothing.
void RecursionFindOps(const ctx::Context& c, std::vector<std::string>* checked, const std::string& start,
                      db::Client& db, const std::string& key, const std::string& project, const std::string& table);

// One walk step over a relation field of a model's record table: the records whose field
// `key` contains `start` in its stored text are its children (an empty start matches
// every record); records without an id are skipped.
void RecursionFindOpsDept(const ctx::Context& c, std::vector<std::string>* checked, const std::string& start,
                          db::Client& db, const std::string& key, const std::string& project,
                          const std::string& table);

// The built-in departments `ids` (kept as given, duplicates included) and all below them.
std::vector<std::string> RecursionFindAssetByDept(const ctx::Context& c, const std::string& project, db::Client& db,
                                                  const std::vector<std::string>& ids);

// The catalog and every catalog below it.
std::vector<std::string> RecursionFindCatalogByID(const ctx::Context& c, const std::string& project, db::Client& db,
                                                  const std::string& id);

// The field of a model that points at the model itself: a property of type "object" or
// "array" whose "relateTo" (or, when that is not a text, whose "relate" "id") is the
// model's id. Empty when there is none; of several, the last in key order.
std::string SelfRelationField(const json::object& model);

// The records `ids` of the department-type model and every record below them through its
// self-referring field; the ids alone, without a read, when the model has none.
std::vector<std::string> RecursionFindAssetByDeptTable(const ctx::Context& c, const std::string& project,
                                                       db::Client& db, const std::vector<std::string>& ids,
                                                       const json::object& model);

// One department as the acting user may see it: the root user and administrators see
// every department, others their own departments and those below them; {} outside that
// scope or for an unknown id.
class DeptReads {
 public:
  virtual ~DeptReads() = default;
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                           const std::string& id) const = 0;
};

}  // namespace dept::logic
