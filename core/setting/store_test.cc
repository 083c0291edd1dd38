/*
 * Checks the store against an SQLite file in a temporary directory, made without a credential key.
 * One test goes in order: a read before the table exists, a row saved past the store and read
 * back, then a seed write in a transaction that replaces this row.
 */
#include "core/setting/store.h"

#include "core/setting/face/settings_insert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/testing/servers.h"

namespace setting::store {
namespace {

TEST(SettingStore, FirstRowAndMissingTables) {
  const std::string dir = testing_support::MakeTempDir("core-setting-");
  settings::Gorm g;
  g.db_type = "sqlite3";
  g.sqlite3.path = dir + "/core.db";
  auto db = db::NewClient(g);
  const auto store = NewSetting(db, nullptr);
  const Setting& s = *store;
  const ctx::Context c;
  EXPECT_TRUE(s.Query(c, "p1", {}).empty()) << "no table yet: no row";

  const auto& kind = entity::SettingSchema();
  db->CreateTable(c, "p1", kind.TableName(), kind.Table());
  std::vector<db::Record> rows = {
      {kind.ToEntity(json::Parse(R"({"id":"s1","name":"p1","loginLimit":{"type":"limit","count":2}})").as_object()),
       &kind.Table()}};
  db->Save(c, "p1", kind.TableName(), &rows);
  const auto docs = s.Query(c, "p1", {});
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].at("loginLimit").at("type"), "limit");
  EXPECT_EQ(docs[0].at("loginLimit").at("count").to_number<int64_t>(), 2);

  // The seed write of a new project leaves its row as the only one.
  entity::Row seed = kind.ToEntity(json::Parse(R"({"name":"","loginLimit":{"type":"none"}})").as_object());
  // The seed has no id, so CreateByTx makes one and sets it on seed itself, which lets the checks
  // below compare it with the stored row.
  db->Transaction([&](db::SimpleClient& tx) { store::CreateByTx(c, tx, "p1", &seed); });
  EXPECT_EQ(seed.Text("id").size(), 24u);
  const auto after = s.Query(c, "p1", {});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].at("id").as_string(), seed.Text("id"));
  // Closed first so that the database file is not in use when its directory is removed.
  db->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace setting::store
