// The clearing of a deleted user's log contents on the caller's transaction, on every
// engine: only that user's entries lose their contents, none is removed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/oplog/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"

namespace oplog::store {
namespace {

class UserEntriesTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The base setup may leave no client; seeding then stops before using it.
    if (!client_) return;
    client_->CreateDB(project_);
    const entity::Schema& logs = entity::LogSchema();
    client_->UpdateTable(c_, project_, logs.TableName(), logs.Table());
    std::vector<db::Record> rows;
    // Two entries for u1 and one for u2, all with the same contents, so Kept starts at 2 and 1 and
    // All at 3.
    for (const auto& [id, user] : {std::pair{"l1", "u1"}, {"l2", "u1"}, {"l3", "u2"}}) {
      entity::Row row = logs.NewRow();
      row.Set("id", std::string(id));
      row.Set("user", std::string(user));
      row.Set("tableData", std::string("rec-1"));
      rows.push_back({std::move(row), &logs.Table()});
    }
    client_->Save(c_, project_, logs.TableName(), &rows);
  }

  // The entries of the user whose contents are still there.
  int64_t Kept(const std::string& user) {
    db::QueryOption q;
    // Matches the user and the seeded contents together, so a cleared entry drops out of this
    // count while All still counts its row.
    q.filter = json::object{{"user", user}, {"tableData", "rec-1"}};
    return client_->Count(c_, project_, entity::LogSchema().TableName(), std::move(q), &entity::LogSchema().Table());
  }
  int64_t All() {
    return client_->Count(c_, project_, entity::LogSchema().TableName(), {}, &entity::LogSchema().Table());
  }
};

TEST_P(UserEntriesTest, ClearsOnlyThatUsersContentsAndCommitsWithTheCaller) {
  // The throw comes after the clearing, so the transaction has work to undo and both of u1's
  // entries must hold rec-1 again.
  EXPECT_ANY_THROW(client_->Transaction([&](db::SimpleClient& tx) {
    ClearUserEntriesByTx(c_, tx, project_, "u1");
    throw std::runtime_error("the caller's next step fails");
  }));
  EXPECT_EQ(Kept("u1"), 2) << "rolled back with the caller";

  // Without the throw the clearing commits: u1 falls from 2 to 0, and u2 keeps its 1.
  client_->Transaction([&](db::SimpleClient& tx) { ClearUserEntriesByTx(c_, tx, project_, "u1"); });
  EXPECT_EQ(Kept("u1"), 0);
  EXPECT_EQ(Kept("u2"), 1);
  EXPECT_EQ(All(), 3) << "the entries stay";
}

// A TEST_P body runs only for the parameters its suite is instantiated with.
DB_INSTANTIATE_ON_EVERY_ENGINE(UserEntriesTest);

}  // namespace
}  // namespace oplog::store
