// What the record store's files share: the transaction that takes the record's turn, the
// classification of a missing store, the filters and the lists of ids per statement.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/record/write/store/write_types.h"
#include "lib/db/query_option.h"
#include "lib/db/store_helpers.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace record::write::store {

// The body in one transaction or, alone (it sends one statement), on its own; a failure is
// 400/errors::codes::kWriteFailed with its cause either way. `ordered` (may be null) is the
// record's turn: in process taken right after the body, inside its transaction (statements run as
// they are given, one writer after another, a shared commit's too), so it is taken again with the
// body; on a server taken once the commit returned, the record's later writers in this process held
// from before the transaction until then (the row's lock ends with the commit).
void RunTx(db::Client& db, const std::function<void(db::SimpleClient&)>& body, bool alone = false,
           const OrderedTurn* ordered = nullptr);
// A missing project database, table or column: what a repair makes.
bool MissingStore(const std::exception_ptr& err);
db::QueryOption Filter(json::object filter);
// The failure as 400/errors::codes::kWriteFailed with its cause.
[[noreturn]] void Fail(std::exception_ptr err);

// Ids per statement: a batch of a few thousand goes in one statement per table (each
// statement is a round trip), while staying well inside the smallest bound-parameter
// limit of the engines (32766 on SQLite).
constexpr size_t kIdsPerStatement = 5000;

// Calls f with the ids as "one of" lists of at most kIdsPerStatement.
template <class F>
void InParts(const std::vector<std::string>& ids, F&& f) {
  for (size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kIdsPerStatement));
    f(db::TextList(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(at), end)));
  }
}

}  // namespace record::write::store
