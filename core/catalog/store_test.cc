// The catalog read by id on SQLite and PostgreSQL, with its relations.
#include "core/catalog/reads.h"

#include <gtest/gtest.h>

#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"

namespace catalog::store {
namespace {

class CatalogStoreTest : public db::testing::EngineTest {
 protected:
  // Maps the JSON with the kind's own conversion, so a nested reference such as
  // {"user":{"id":"u1"}} is stored in the form that Get reads back.
  void Save(const entity::Schema& kind, const std::string& json) {
    std::vector<db::Record> records{{kind.ToEntity(json::Parse(json).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &records);
  }
};

TEST_P(CatalogStoreTest, GetWithOwnerParentAndSite) {
  client_->CreateDB(project_);
  // No theme table is set up: the site below names no theme, so AttachTheme returns before reading
  // one.
  for (const entity::Schema* kind : {&entity::CatalogSchema(), &entity::UserSchema(), &entity::SiteSchema()}) {
    client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
  }
  Save(entity::UserSchema(), R"({"id":"u1","name":"ann","password":"hash"})");
  Save(entity::SiteSchema(), R"({"id":"s1","name":"portal"})");
  Save(entity::CatalogSchema(), R"({"id":"c0","name":"root"})");
  Save(entity::CatalogSchema(),
       R"({"id":"c1","name":"plant","user":{"id":"u1"},"site":{"id":"s1"},"parent":{"id":"c0"}})");
  // Both references point at rows that do not exist. The catalog must still be found, only without
  // those relations.
  Save(entity::CatalogSchema(), R"({"id":"c2","name":"orphan","user":{"id":"gone"},"parent":{"id":"gone"}})");
  auto reads = NewReads(client_);

  // An unknown id is answered with an empty row, not with an exception.
  EXPECT_TRUE(reads->Get(c_, project_, "none").values.empty());
  const json::object doc = entity::CatalogSchema().FromEntity(reads->Get(c_, project_, "c1"));
  EXPECT_EQ(doc.at("user").at("name"), "ann");
  // The user was saved with a password, so its absence here shows that Get drops it before
  // attaching the user.
  EXPECT_FALSE(doc.at("user").as_object().contains("password"));
  EXPECT_EQ(doc.at("site").at("name"), "portal");
  EXPECT_EQ(doc.at("parent").at("name"), "root");
  EXPECT_EQ(doc.at("parentId"), "c0");
  const entity::Row orphan = reads->Get(c_, project_, "c2");
  EXPECT_EQ(orphan.Related("user"), nullptr);
  EXPECT_FALSE(orphan.carried.contains("parentObj"));
}

INSTANTIATE_TEST_SUITE_P(Engines, CatalogStoreTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace catalog::store
