// The writes of a table of named rows whose members are users held in a link table (roles
// with "user_role", departments with "user_dept"): the name check, the row and its links
// in one transaction with one repair, and the member list that replaces a row's links.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace entity {
class Schema;
}

namespace db {

class Client;
class SimpleClient;

struct MemberTable {
  const entity::Schema* kind = nullptr;   // the named rows
  std::string_view name_index;            // the unique index on their "name"
  const entity::Schema* links = nullptr;  // the link rows ("userId" and the owner column)
  std::string_view owner_column;          // the link column naming the row
  // The columns whose empty text in a partial change keeps the stored value.
  std::vector<std::string_view> kept_when_empty;
};

class MemberWrites {
 public:
  MemberWrites(Client& db, const MemberTable& table) : db_(db), table_(table) {}

  // 400 / 120010002 for a blank name; 400 / 120010003 "名称[%s]已被占用" when a row other
  // than `id` holds it.
  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id, std::string_view name) const;

  // The row and the given links.
  void Create(const ctx::Context& c, std::string_view project, const entity::Row& row,
              const std::vector<entity::Row>& links) const;
  // The columns the row sets (false and 0 included), and the members when `users` is a list.
  void Update(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& row,
              const json::value* users) const;
  // Every column, and the members when `users` is a list.
  void Replace(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& row,
               const json::value* users) const;

  // Runs `body` in one transaction, repairing the store once. A name the unique index
  // refuses is 120010003 for `name`; any other failure is 400 / 120020016 wrapping it.
  void Run(const ctx::Context& c, std::string_view project, const std::function<void(SimpleClient&)>& body,
           std::string_view name = {}) const;

 private:
  // The links of the list replace the row's; a member without an id is 400 / 120060001.
  void ReplaceMembers(SimpleClient& tx, const ctx::Context& c, std::string_view project, std::string_view id,
                      const json::value* users) const;

  Client& db_;
  const MemberTable& table_;
};

}  // namespace db
