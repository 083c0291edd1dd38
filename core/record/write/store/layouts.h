// The layouts of a model's record and per-asset tables, and the repair of what a write
// finds missing: one attempt, one repair, one more attempt.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/record/write/store/write_types.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db
namespace model::store {
class RecordLayouts;
}

namespace record::write::store {

class Layouts {
 public:
  Layouts(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts);

  // Creates or widens the model's record table (and caches its layout anew).
  void ChangeTableStruct(const std::string& project, const std::string& table, const json::object& definition) const;
  // The record layout and the per-asset layout of the model, cached.
  std::shared_ptr<const entity::TableDesc> RecordLayout(const std::string& project,
                                                        const json::object& definition) const;
  std::shared_ptr<const entity::TableDesc> AssetLayout(const std::string& project,
                                                       const json::object& definition) const;
  // Classifies the failure of a first attempt and repairs; false when it is no missing
  // store (the caller answers the failure as it stands).
  bool Repair(const std::exception_ptr& err, const std::string& project, const std::string& table,
              const json::object* definition) const;
  // A transaction run once and, after a repair of what is missing, once more; `ordered` as
  // WriteInput's.
  void Repaired(const std::string& project, const std::string& table, const json::object* definition,
                const std::function<void(db::SimpleClient&)>& body, const OrderedTurn* ordered = nullptr) const;

  db::Client& db() const { return *db_; }

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<model::store::RecordLayouts> layouts_;
};

}  // namespace record::write::store
