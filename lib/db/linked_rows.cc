/*
 * Collects the ids of the given rows, reads the links that name them, then the targets, and joins
 * the results in memory. One map leads from owner id to target ids in link order, the other from
 * target id to its row.
 */
#include "lib/db/linked_rows.h"

#include <map>
#include <string>

#include "lib/db/find_in.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace db {

void AttachLinked(Client& db, const ctx::Context& c, std::string_view project, std::vector<entity::Row>& rows,
                  std::string_view relation, LinkedRows form) {
  if (rows.empty()) return;
  std::vector<std::string> owners;
  for (const auto& r : rows) owners.push_back(r.Text("id"));
  std::vector<entity::Row> links;
  links = errors::WithCode(form.link_failure, [&] {
    return FindIn(db, c, project, form.link_table, *form.link_type, form.owner_column, owners);
  });
  std::map<std::string, std::vector<std::string>, std::less<>> linked;
  std::vector<std::string> targets;
  for (const auto& l : links) {
    linked[l.Text(form.owner_column)].push_back(l.Text(form.target_column));
    targets.push_back(l.Text(form.target_column));
  }
  if (targets.empty()) return;
  std::map<std::string, entity::Row, std::less<>> by_id;
  errors::WithCode(form.target_failure, [&] {
    for (auto& t : FindIn(db, c, project, form.target_table, *form.target_type, "id", targets,
                          std::move(form.projection))) {
      // The shape runs before the id is read, so it must leave "id" intact or the links no longer
      // find the row.
      if (form.shape) form.shape(t);
      std::string id = t.Text("id");
      by_id.emplace(std::move(id), std::move(t));
    }
  });
  for (auto& row : rows) {
    auto l = linked.find(row.Text("id"));
    if (l == linked.end()) continue;
    // Created before the targets are looked up, so a row whose links all dangle still gets an
    // empty list.
    std::vector<entity::Row>& out = row.related[std::string(relation)];
    for (const auto& id : l->second) {
      if (auto t = by_id.find(id); t != by_id.end()) out.push_back(t->second);
    }
  }
}

}  // namespace db
