// The data access of in-site messages: the rows of "message" and the receivers' status rows
// of "message_user". The only files of the domain that name the SQL client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace message::store {

struct Found {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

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

class Message {
 public:
  virtual ~Message() = default;

  // The messages the option selects (within the restriction when there is one); "id" is
  // always projected. A project without the table reads as no row.
  virtual Found Query(const ctx::Context& c, const std::string& project, db::QueryOption option,
                      const Restriction* restriction = nullptr) const = 0;
  // The message, or none; a missing project or table is 100030002.
  virtual std::optional<json::object> Get(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const = 0;
  // The user's status rows of the messages.
  virtual std::vector<Status> Statuses(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                       const std::vector<std::string>& ids) const = 0;

  // The message and one unread status row per receiver, in one transaction: a receiver
  // without id is 120060001; any failure rolls back and is 400 / 120020016 wrapping it.
  // A missing project database, table or column is repaired once.
  virtual void Create(const ctx::Context& c, const std::string& project, const json::object& doc,
                      const std::vector<std::string>& receivers) = 0;
  // Writes the keys of the document that are not empty.
  virtual void Update(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& doc) = 0;
  // Writes every column: what the document lacks becomes NULL.
  virtual void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
                       const json::object& doc) = 0;

  // Whether the user's status row of the message is marked deleted.
  virtual bool MarkedDeleted(const ctx::Context& c, const std::string& project, const std::string& id,
                             const std::string& user_id) const = 0;
  virtual void RemoveStatus(const ctx::Context& c, const std::string& project, const std::string& id,
                            const std::string& user_id) = 0;
  // Sets the flag on the user's status rows of the messages; rows that are not there stay so.
  virtual void SetFlag(const ctx::Context& c, const std::string& project, const std::vector<std::string>& ids,
                       const std::string& user_id, Flag flag, bool value) = 0;
};

std::shared_ptr<Message> NewMessage(std::shared_ptr<db::Client> db);

}  // namespace message::store
