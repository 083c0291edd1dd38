// The related rows that dashboard reads attach (store_relations.cc).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/dashboard/store.h"
#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
struct FlatRows;
}

namespace dashboard::store {

// A list projection split into the dashboard's own columns and the sub-projection of each
// relation: "user", "table", "catalog", "site" and "node" (the record of a node dashboard),
// each alone or with ".<field>". A relation's sub-projection reads "id" and its label
// ("name"; models their "title") beside the named fields. The own projection always reads
// "id" and never "uid", "viewType" or "cardFlag".
struct ProjectionSplit {
  json::object main;
  json::object user, table, record, catalog, site;
};
ProjectionSplit SplitProjection(const json::object& projection);

// The relations of one dashboard, each read by id; a failed read leaves an empty row.
void AttachOne(db::Client& db, const ctx::Context& c, std::string_view project, entity::Row& dashboard);
// The relations of a page that the sub-projections ask for: one read per kind. The
// records of node dashboards go onto the rows; the other related rows too, or into
// `apart` (by relation and id) when it is given.
void AttachPage(db::Client& db, const ctx::Context& c, std::string_view project, const ProjectionSplit& split,
                std::vector<entity::Row>& rows, PageRelations* apart = nullptr);
// The related rows of a page read flat, by relation and id as AttachPage puts them apart;
// the split asks for no records.
void RelatedOfFlat(db::Client& db, const ctx::Context& c, std::string_view project, const ProjectionSplit& split,
                   const db::FlatRows& rows, PageRelations& apart);

// A stored record as a document: every column, times as RFC 3339 texts.
json::object RecordDocOf(const entity::Row& row);

}  // namespace dashboard::store
