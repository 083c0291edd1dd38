// The data access of in-site messages: the rows of "message" and the receivers' status rows
// of "message_user". The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/kit/record_store.h"
#include "lib/context/context.h"
#include "lib/db/sql.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace message::store {

using Found = kit::RecordPage;

// A receiver's flags on one message, as far as they are set.
struct Status {
  std::string message_id;
  std::optional<bool> is_read;
  std::optional<bool> is_delete;
};

// The status flags a filter names.
enum class Flag { kRead, kDelete };

// The messages of one user's status rows a list is narrowed to: each scope requires a
// status row of his, with no flag or with the flag holding the value. Read as sub-selects,
// so that a user with any number of rows lists a page.
struct Restriction {
  std::string user_id;
  std::vector<std::optional<std::pair<Flag, bool>>> scopes;
};

// The rows of "message" on the store kit: a read of one (none, or 100030002 for a missing
// project or table), Update writing the keys of the document that are not empty, Replace
// every column (what the document lacks becomes NULL); with the status rows beside them.
class Message : public kit::RecordTable {
 public:
  explicit Message(std::shared_ptr<db::Client> db);

  using RecordTable::Query;
  // The messages the option selects within the restriction; "id" is always projected. A
  // project without the table reads as no row.
  Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
              const Restriction* restriction) const;
  // The user's status rows of the messages.
  std::vector<Status> Statuses(const ctx::Context& c, const std::string& project, const std::string& user_id,
                               const std::vector<std::string>& ids) const;

  // The message and one unread status row per receiver, in one transaction: a receiver
  // without id is 120060001; any failure rolls back and is 400 / 120020016 wrapping it.
  // A missing project database, table or column is repaired once.
  void Create(const ctx::Context& c, const std::string& project, const json::object& doc,
              const std::vector<std::string>& receivers) const;

  // Whether the user's status row of the message is marked deleted.
  bool MarkedDeleted(const ctx::Context& c, const std::string& project, const std::string& id,
                     const std::string& user_id) const;
  void RemoveStatus(const ctx::Context& c, const std::string& project, const std::string& id,
                    const std::string& user_id) const;
  // Sets the flag on the user's status rows of the messages; rows that are not there stay so.
  void SetFlag(const ctx::Context& c, const std::string& project, const std::vector<std::string>& ids,
               const std::string& user_id, Flag flag, bool value) const;

 private:
  // EXISTS (a status row of the user for this message [with the flag]) per scope.
  db::Sql Within(const std::string& project, const Restriction& r) const;
};

std::shared_ptr<Message> NewMessage(std::shared_ptr<db::Client> db);

}  // namespace message::store
