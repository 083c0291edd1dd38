/*
 * Stores refused calls through the record table's own insert, and answers whether a project is
 * held from the database client's list. Callers reach the class only through the factory, as the
 * interface.
 */
#include <algorithm>
#include <utility>

#include "core/api_permission/reads.h"
#include "core/api_permission/store.h"
#include "lib/db/client.h"

namespace api_permission::store {
namespace {

class StoredViolations final : public Violations {
 public:
  // Only the users of reads are read through the second argument; a write needs none.
  explicit StoredViolations(std::shared_ptr<db::Client> db) : db_(db), records_(std::move(db), nullptr) {}

  bool ProjectHeld(const std::string& project) const override {
    const auto held = db_->ProjectsHolding("user");
    return std::find(held.begin(), held.end(), project) != held.end();
  }
  void Save(const ctx::Context& c, const std::string& project, const entity::Row& row) const override {
    records_.CreateRow(c, project, row);
  }

 private:
  // Must stay declared before records_: members initialise in this order, so the pointer is copied
  // before it is moved away.
  std::shared_ptr<db::Client> db_;
  const APIPermission records_;
};

}  // namespace

std::shared_ptr<const Violations> NewViolations(std::shared_ptr<db::Client> db) {
  return std::make_shared<const StoredViolations>(std::move(db));
}

}  // namespace api_permission::store
