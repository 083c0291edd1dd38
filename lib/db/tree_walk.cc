/*
 * Expands a list of row ids into that list plus everything beneath it. ParentLinks reads the table
 * once into a parent-to-children map behind a reader, and WithDescendants runs WalkBelow with it
 * for each id. All walks append to one list, which also tells later walks what to skip.
 */
#include "lib/db/tree_walk.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "lib/db/client.h"
#include "lib/entity/schema.h"

namespace db {

void WalkBelow(std::vector<std::string>* checked, const std::string& start, const ChildReader& children) {
  struct Frame {
    std::vector<std::string> children;
    size_t next = 0;
  };
  // Ids already listed are neither appended nor entered: given a and its child b, the walk from a
  // leaves b's subtree to b's own walk.
  std::unordered_set<std::string> seen(checked->begin(), checked->end());
  // An explicit stack keeps deep trees off the call stack.
  std::vector<Frame> stack;
  stack.push_back({children(start)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    // top must not be used after the push below, which can reallocate the stack and move its
    // frames.
    const std::string id = top.children[top.next++];
    if (!seen.insert(id).second) continue;
    checked->push_back(id);
    stack.push_back({children(id)});
  }
}

ChildReader ParentLinks(const ctx::Context& c, Client& db, const std::string& project, const entity::Schema& kind) {
  Holder holder;
  holder.type = &kind.Table();
  QueryOption q;
  q.project = json::object{{"id", 1}, {"parent", 1}};
  db.FindFilter(c, project, kind.TableName(), std::move(q), &holder);
  // Shared ownership keeps the map alive after return, and copies of the reader use the same map.
  auto children = std::make_shared<std::unordered_map<std::string, std::vector<std::string>>>();
  for (const auto& row : holder.rows) {
    if (!row.IsNull("parent")) (*children)[row.Text("parent")].push_back(row.Text("id"));
  }
  return [children](const std::string& parent) {
    const auto it = children->find(parent);
    return it == children->end() ? std::vector<std::string>() : it->second;
  };
}

std::vector<std::string> WithDescendants(const ctx::Context& c, Client& db, const std::string& project,
                                         const entity::Schema& kind, const std::vector<std::string>& ids) {
  std::vector<std::string> checked = ids;
  if (ids.empty()) return checked;
  const ChildReader below = ParentLinks(c, db, project, kind);
  for (const auto& id : ids) WalkBelow(&checked, id, below);
  return checked;
}

}  // namespace db
