#include "core/setting/store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/db/client.h"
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
  const Setting s(db);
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
  db->Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace setting::store
