// The record reads every record write and query starts with: whether a model exists, whether
// a record id, name or unique value is taken, and one record in its stored form (the JSON
// form of the model's record layout, so relation and department fields stay JSON text).
// Failures are thrown as errors::ResponseError. Below them, the writes of record rows that
// other owners' writes make on their own transactions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
struct QueryOption;
}  // namespace db
namespace entity {
struct Row;
}
namespace model::store {
class RecordLayouts;
}

namespace record::store {

class Reads {
 public:
  Reads(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts);

  // Refuses a blank id and one no model has.
  // Codes: frame::codes::kBlankModelID "表id为空", frame::codes::kNoSuchModel "表ID %s 不存在".
  void CheckCollection(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // Refuses a blank id and one a record of `table` has; an id equal to old_id is not read.
  // Codes: frame::codes::kBlankID, frame::codes::kIDTaken "编号[%s]已被占用".
  void CheckID(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
               const std::string& old_id) const;
  // Refuses a blank name and one another record has.
  // Codes: errors::codes::kBlankName, errors::codes::kNameTaken "名称[%s]已被占用".
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& table, const std::string& id,
                 const std::string& name) const;
  // Refuses a value another record holds. Empty texts, "[]", empty lists and empty documents
  // are not checked.
  // Codes: frame::codes::kUniqueValueTaken "[%+v]的值[%+v]已被占用" (data {"title"}).
  void CheckUniqueField(const ctx::Context& c, const std::string& project, const std::string& table,
                        const std::string& id, const std::string& field, const json::value& value,
                        const std::string& title) const;
  // The record in its stored form; none when the table has no such record.
  std::optional<json::object> Get(const ctx::Context& c, const std::string& project, const std::string& table,
                                  const std::string& id, const json::object& definition) const;

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
};

// The values no unique check looks at: empty texts, "[]", empty lists and documents.
bool Unchecked(const json::value& v);

// The writes of a model's record rows that other owners' writes make on the caller's
// transaction (store_record_rows.cc), `table` being the model's record table; failures
// pass unchanged.
// The records `homes` selects get an empty home dashboard (`{"did":""}`), as a model's
// removal clears the dashboards it takes.
void ResetHomeDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             const std::string& table, const db::QueryOption& homes);
// Each (record id, columns) pair written into its record.
void UpdateRecordsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                       const std::string& table, const std::vector<std::pair<std::string, entity::Row>>& updates);
// The member list ("users", a JSON array text) of a department-type record.
void SetMembersByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, std::string_view table,
                    std::string_view record_id, const json::array& users);

// The plain text form of a value in messages: texts as they are, lists as their elements'
// forms between square brackets, separated by blanks.
std::string PlainText(const json::value& v);

}  // namespace record::store
