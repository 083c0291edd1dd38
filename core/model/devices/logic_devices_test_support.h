// The model logic of the driver lookups, data points and statistics on each engine: the
// model store, the real record reads and real Redis for the display names. Users other
// than root read their login context from a fixed map; administrators are "user" rows
// with "isSuper".
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/model/logic_impl.h"
#include "core/model/store/store_test_support.h"
#include "core/role/logic.h"
#include "core/permission/logic.h"
#include "core/permission/reads.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace model::testing {

// The login context of each user, as the login stored it.
class FixedLogins : public permission::logic::LoginCache {
 public:
  std::map<std::string, json::object> by_user;
  json::object GetLogin(const ctx::Context&, const std::string&, const std::string& user_id) const override {
    auto it = by_user.find(user_id);
    return it == by_user.end() ? json::object() : it->second;
  }
  void SetLogin(const ctx::Context&, const std::string&, const std::string& user_id,
                const json::object& info) const override {
    const_cast<FixedLogins*>(this)->by_user[user_id] = info;
  }
};

// Users by id: the stored "user" row (so an administrator's "isSuper" shows), else a row
// with the id and nothing else; the lists read nothing.
class IdUsers : public user::store::Reads {
 public:
  explicit IdUsers(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    entity::Row row = entity::UserSchema().NewRow();
    if (db_->FindByID(c, project, "user", db::Param(std::string(id)), &row, &entity::UserSchema().Table())) return row;
    row.Set("id", std::string(id));
    return row;
  }
  json::object GetV2(const ctx::Context&, std::string_view, std::string_view id) const override {
    return json::object{{"id", id}};
  }
  entity::Row GetByName(const ctx::Context&, std::string_view, std::string_view) const override { return {}; }
  user::store::UserRows Query(const ctx::Context&, std::string_view, db::QueryOption) const override { return {}; }
  user::store::UserDocs QueryV2(const ctx::Context&, std::string_view, db::QueryOption) const override { return {}; }
  std::vector<entity::Row> QueryRoleUser(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<entity::Row> QueryDeptUser(const ctx::Context&, std::string_view, std::string_view,
                                         const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<entity::Row> QueryUserDept(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>&) const override {
    return {};
  }
  std::vector<entity::Row> QueryRoleAndUserAll(const ctx::Context&, std::string_view) const override { return {}; }

 private:
  std::shared_ptr<db::Client> db_;
};

class DevicesTest : public StoreTest {
 protected:
  static constexpr const char* kRoot = "root";

  void SetUp() override {
    StoreTest::SetUp();
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    logins_ = std::make_shared<FixedLogins>();
    permission::logic::Deps pd;
    pd.db = client_;
    pd.users = std::make_shared<IdUsers>(client_);
    pd.login_cache = logins_;
    pd.root_user = kRoot;
    logic::Deps d;
    d.store = store_;
    d.db = client_;
    d.roles = role::logic::NewRole(client_);
    d.redis = redis_;
    d.permissions = permission::logic::NewTableData(std::move(pd));
    d.records = permission::store::NewReads(client_);
    logic_ = std::make_unique<logic::TableSchema>(logic::Settings{kRoot}, std::move(d));
  }

  void TearDown() override {
    if (redis_ && !name_keys_.empty()) redis_->Del(name_keys_);
    StoreTest::TearDown();
  }

  // A device model of the driver and group (empty: the key is left out), with extra
  // members of the definition.
  json::object DeviceModel(const std::string& id, const std::string& driver, const std::string& group,
                           const std::string& extra_device = "", const std::string& extra = "") {
    json::object device = Doc("{" + extra_device + "}");
    if (!driver.empty()) device["driver"] = driver;
    if (!group.empty()) device["groupId"] = group;
    json::object def = Doc(R"({"title":"T-)" + id + R"(","function":["device"],"schema":{"properties":{)"
                           R"("name":{"type":"string"},"disable":{"type":"boolean"},"off":{"type":"boolean"},)"
                           R"("online":{"type":"boolean"}}})" + extra + "}");
    def["id"] = id;
    def["device"] = std::move(device);
    return def;
  }

  // Saves an asset of the model: its record and, with own device settings, its
  // per-asset row. Each value of `nulls` is stored as NULL.
  void Asset(const json::object& model, const json::object& record, const std::string& own_device = "",
             const std::vector<std::string>& nulls = {}) {
    const std::string model_id(model.at("id").get_string());
    layout::Layout l = store_->layouts().GetRecordLayout(project_, model);
    entity::Row row = entity::RowFromJson(*l, record);
    for (const auto& n : nulls) row.Set(n, std::monostate{});
    std::vector<db::Record> records{{row, l.get()}};
    client_->Save(c_, project_, model_id, &records);
    if (own_device.empty()) return;
    const entity::TableDesc assets = layout::AssetRecordTable(model, store_->ColumnLimit());
    entity::Row a;
    a.Set("id", model_id + "-" + std::string(record.at("id").get_string()));
    a.Set("name", std::string(record.at("id").get_string()));
    a.Set("tableInfo", model_id);
    a.Set("tableData", std::string(record.at("id").get_string()));
    a.Set("device", own_device);
    std::vector<db::Record> rows{{a, &assets}};
    client_->Save(c_, project_, "table_record", &rows);
  }

  // A "user" row; an administrator with `super`.
  void User(const std::string& id, bool super) {
    entity::Row row = entity::UserSchema().NewRow();
    row.Set("id", id);
    row.Set("name", id);
    row.Set("isSuper", super);
    std::vector<db::Record> records{{row, &entity::UserSchema().Table()}};
    client_->Save(c_, project_, "user", &records);
  }

  // The display name under "<id>_Cache" (the raw text stored as given).
  void CacheName(const std::string& id, const std::string& text) {
    const std::string key = id + "_Cache";
    name_keys_.push_back(key);
    redis_->Set(key, text);
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<FixedLogins> logins_;
  std::unique_ptr<logic::TableSchema> logic_;
  std::vector<std::string> name_keys_;
};

// The "id" texts of the list's documents, in order.
inline std::vector<std::string> IdsOf(const json::array& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.emplace_back(v.get_object().at("id").get_string());
  return out;
}

}  // namespace model::testing
