// Walks of trees stored as rows: a list of ids becomes that list followed by every id
// below them, each descendant once in depth-first pre-order, ending even when the stored
// links form a loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/context/context.h"

namespace entity {
class Schema;
}

namespace db {

class Client;

// The children of one id, in the order they were read.
using ChildReader = std::function<std::vector<std::string>(const std::string& parent)>;

// Appends to *checked every id below `start` that *checked does not hold yet, each
// followed by its own subtree before its next sibling.
void WalkBelow(std::vector<std::string>* checked, const std::string& start, const ChildReader& children);

// The children of every row of the kind's table by its "parent" column, read in one
// statement; a row without a parent is nobody's child. Read failures throw; a missing
// database or table reads as empty.
ChildReader ParentLinks(const ctx::Context& c, Client& db, const std::string& project, const entity::Schema& kind);

// `ids` (kept as given, duplicates included) and every row of the kind's table below them
// through ParentLinks; no read for no ids.
std::vector<std::string> WithDescendants(const ctx::Context& c, Client& db, const std::string& project,
                                         const entity::Schema& kind, const std::vector<std::string>& ids);

}  // namespace db
