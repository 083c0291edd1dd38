// The SQL side of kit::MemberGroupWrites, for the store.cc of a domain whose store face
// `Face` derives from it: the store class derives from MemberGroupStore<Face> and adds its
// reads and what else it writes; Written runs after each of the three writes' commit.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/kit/member_group.h"
#include "lib/db/client.h"
#include "lib/db/condition.h"
#include "lib/db/member_table.h"
#include "lib/util/filter_positions.h"

namespace kit {

template <class Face>
class MemberGroupStore : public Face {
 public:
  MemberGroupStore(std::shared_ptr<db::Client> db, const db::MemberTable& table)
      : db_(std::move(db)), table_(&table) {}

  void CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                 std::string_view name) const override {
    Members().CheckName(c, project, id, name);
  }
  void CheckCondition(const json::object& condition) const override {
    const std::vector<std::string> dropped = db::DroppedForms(db_->dialect(), condition);
    if (!dropped.empty()) util::query::FailFilter("condition without effect: " + dropped.front());
  }
  void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row& row,
                  const std::vector<entity::Row>& links) const override {
    Members().Create(c, project, row, links);
    Written(project);
  }
  void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& row,
                  const json::value* users) const override {
    Members().Update(c, project, id, row, users);
    Written(project);
  }
  void ReplaceWrap(const ctx::Context& c, std::string_view project, std::string_view id, const entity::Row& row,
                   const json::value* users) const override {
    Members().Replace(c, project, id, row, users);
    Written(project);
  }

 protected:
  // After a committed write of a record with its links (the kinds' caches announce it).
  virtual void Written(std::string_view /*project*/) const {}

  db::MemberWrites Members() const { return {*db_, *table_}; }

  std::shared_ptr<db::Client> db_;

 private:
  const db::MemberTable* table_;
};

}  // namespace kit
