// The asset links of entries on every engine: by asset, by entry, and an empty list.
#include <gtest/gtest.h>

#include <set>

#include "core/oplog/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"

namespace oplog::logic {
namespace {

class NodeLogTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a client from the base class there is no database to seed.
    if (!client_) return;
    client_->CreateDB(project_);
    const auto& kind = entity::NodeLog();
    client_->UpdateTable(c_, project_, kind.TableName(), kind.Table());
    std::vector<db::Record> rows;
    // Asset n1 is in two entries and entry e2 has two assets, so each direction has an id that
    // must answer more than one link. Only the first pair is spelled out: it fixes the element
    // type for the braces after it.
    for (const auto& [node, log] : {std::pair{"n1", "e1"}, {"n1", "e2"}, {"n2", "e2"}, {"n3", "e3"}}) {
      entity::Row r = kind.NewRow();
      r.Set("nodeId", std::string(node));
      r.Set("logId", std::string(log));
      rows.push_back({std::move(r), &kind.Table()});
    }
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  // Writes each link as "node/log" into a set, because the reads promise no order and a list
  // comparison could differ between engines.
  static std::set<std::string> Pairs(const std::vector<entity::Row>& rows) {
    std::set<std::string> out;
    for (const auto& r : rows) out.insert(r.Text("nodeId") + "/" + r.Text("logId"));
    return out;
  }
};

TEST_P(NodeLogTest, LinksByAssetAndByEntry) {
  // n9 has no link, so only the two of n1 come back.
  EXPECT_EQ(Pairs(QueryNodeLog(c_, project_, *client_, {"n1", "n9"})), (std::set<std::string>{"n1/e1", "n1/e2"}));
  // Two ids in one call: e2 brings two links and e3 one.
  EXPECT_EQ(Pairs(QueryNodeLogByLog(c_, project_, *client_, {"e2", "e3"})),
            (std::set<std::string>{"n1/e2", "n2/e2", "n3/e3"}));
  EXPECT_TRUE(QueryNodeLog(c_, project_, *client_, {}).empty());
  EXPECT_TRUE(QueryNodeLogByLog(c_, project_, *client_, {"none"}).empty());

}

DB_INSTANTIATE_ON_EVERY_ENGINE(NodeLogTest);

}  // namespace
}  // namespace oplog::logic
