// A project with the role, user and link tables on every engine, and the rows the role
// tests write into it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"

namespace role::testing {

// Gives each test a project with empty user, role and link tables, and short helpers to fill and
// count them. SetUp runs the engine's set-up first and creates nothing when that leaves no client.
// The row helpers start from the schema's new row, set their fields and hand it to Save, which
// writes to project_ unless another project is named. LinkRow only builds a link, for tests that
// pass it to the code under test, while Link stores it at once. Users get a password derived from
// their id, such as "pw-hash-of-u1", so a read that returned it would show.
class RoleTablesTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    client_->CreateDB(project_);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  void Save(const entity::Schema& kind, entity::Row row, const std::string& project = "") {
    std::vector<db::Record> records{{std::move(row), &kind.Table()}};
    client_->Save(c_, project.empty() ? project_ : project, kind.TableName(), &records);
  }
  void User(const std::string& id, bool super = false, const std::string& phone = "") {
    entity::Row row = entity::UserSchema().NewRow();
    row.Set("id", id);
    row.Set("name", id);
    row.Set("isSuper", super);
    row.Set("password", std::string("pw-hash-of-") + id);
    if (!phone.empty()) row.Set("phone", phone);
    Save(entity::UserSchema(), std::move(row));
  }
  void RoleRow(const std::string& id, const std::string& name, bool disabled = false) {
    entity::Row row = entity::RoleSchema().NewRow();
    row.Set("id", id);
    row.Set("name", name);
    row.Set("disabled", disabled);
    Save(entity::RoleSchema(), std::move(row));
  }
  static entity::Row LinkRow(const std::string& user, const std::string& role) {
    entity::Row row = entity::UserRole().NewRow();
    row.Set("userId", user);
    row.Set("roleId", role);
    return row;
  }
  void Link(const std::string& user, const std::string& role) { Save(entity::UserRole(), LinkRow(user, role)); }

  int64_t Count(const entity::Schema& kind, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    return client_->Count(c_, project_, kind.TableName(), std::move(q), &kind.Table());
  }
};

}  // namespace role::testing
