// The neighbours of the model removal for its tests: role edits and dashboard deletions
// that work on the project's real "role", "dashboard" and "table_dashboard" tables through
// connections of their own (as the real domains do), recording who acted.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/dashboard/logic.h"
#include "core/role/face/role_edits.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace model::testing {

class TableRoleEdits : public role::logic::RoleEdits {
 public:
  explicit TableRoleEdits(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  int64_t Query(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                db::QueryOption query, std::vector<json::object>* roles) const override {
    Record(acting_user);
    const auto& kind = entity::RoleSchema();
    db::Holder h;
    h.type = &kind.Table();
    db_->FindFilter(c, project, kind.TableName(), std::move(query), &h);
    for (const auto& row : h.rows) roles->push_back(kind.FromEntity(row));
    return static_cast<int64_t>(roles->size());
  }

  void Update(const ctx::Context& c, const std::string& project, const std::string&, const std::string& request_type,
              const std::string& role_id, const std::string& acting_user, const json::object& doc) override {
    Record(acting_user + "/" + request_type);
    const auto& kind = entity::RoleSchema();
    entity::Row row;
    if (!db_->FindByID(c, project, kind.TableName(), role_id, &row, &kind.Table())) throw errors::ErrNotFound;
    json::object role = kind.FromEntity(row);
    if (role.at("name") == "超级管理员") throw errors::New400Response(120230001, "不允许修改超级管理员角色");
    for (const auto& [key, value] : doc) role[key] = value;
    db_->ReplaceByID(c, project, kind.TableName(), role_id, db::Record{kind.ToEntity(role), &kind.Table()});
  }

  std::vector<std::string> acting() const {
    std::lock_guard lock(mu_);
    return acting_;
  }

 private:
  void Record(std::string who) const {
    std::lock_guard lock(mu_);
    acting_.push_back(std::move(who));
  }
  std::shared_ptr<db::Client> db_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> acting_;
};

// Deletes the dashboard row and the model links to it in one transaction of its own; the
// ids in `refused` fail as a dashboard deletion fails.
class TableDashboards : public dashboard::logic::Dashboard {
 public:
  explicit TableDashboards(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  void Delete(const ctx::Context& c, const std::string& project, const dashboard::logic::Caller& caller,
              const std::string& id) const override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(caller.user_id + "/" + caller.request_type + "/" + id);
    }
    if (refused.count(id) > 0) throw errors::New400Response(120020016, "画面删除失败");
    db_->Transaction([&](db::SimpleClient& tx) {
      tx.DeleteByID(c, project, entity::DashboardSchema().TableName(), id);
      db::QueryOption links;
      links.filter = json::object{{"dashboardId", id}};
      tx.DeleteFilter(c, project, entity::TableDashboard().TableName(), std::move(links));
    });
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::set<std::string> refused;

 private:
  std::shared_ptr<db::Client> db_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

}  // namespace model::testing
