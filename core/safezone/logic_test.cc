// Safe zones on SQLite and PostgreSQL: the default set seeded by the first list read of an
// empty table (and again once all are deleted, and once only for two first reads at once),
// the id and name refusals with their fields, and the writes of an id no zone has.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/safezone/logic_impl.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/errors/response_error.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace safezone::logic {
namespace {

using ::testing_support::Doc;

db::QueryOption Option(std::string_view text) { return db::QueryOption::FromJson(json::Parse(text)); }

// The code and field of what the call throws; 0 when it returns.
std::pair<int64_t, std::string> Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const errors::ResponseError& e) {
    return {e.code(), e.field()};
  }
  return {0, ""};
}

class SafeZoneTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    zones_ = std::make_shared<SafeZone>(std::make_shared<store::SafeZone>(client_));
  }

  std::shared_ptr<SafeZone> zones_;
};

TEST_P(SafeZoneTest, FirstListReadSeedsTheDefaultSet) {
  // Even a filter that matches nothing seeds the empty table first.
  Page none = zones_->Query(c_, project_, Option(R"({"filter":{"name":"nothing"},"withCount":true})"));
  EXPECT_TRUE(none.docs.empty());
  EXPECT_EQ(none.count, 0);

  Page all = zones_->Query(c_, project_, Option(R"({"sort":{"num":1},"project":{"num":1}})"));
  ASSERT_EQ(all.docs.size(), 256u);
  EXPECT_EQ(all.count, 0) << "the total only with withCount";
  std::set<std::string> ids;
  for (const auto& d : all.docs) ids.insert(std::string(d.at("id").as_string()));
  EXPECT_EQ(ids.size(), 256u);
  const auto at = [&](size_t num) { return all.docs[num - 1]; };
  EXPECT_EQ(at(1).at("name"), "A");
  EXPECT_EQ(at(26).at("name"), "Z");
  EXPECT_EQ(at(26).at("num").to_number<double>(), 26);
  EXPECT_EQ(at(27).at("name"), "27");
  EXPECT_EQ(at(256).at("name"), "256");

  // Without a projection a list carries id and name only.
  Page plain = zones_->Query(c_, project_, Option(R"({"filter":{"name":"B"},"withCount":true})"));
  ASSERT_EQ(plain.docs.size(), 1u);
  EXPECT_EQ(plain.count, 1);
  EXPECT_FALSE(plain.docs[0].contains("num"));

  // Once every zone is gone the next list read seeds a new set.
  for (const auto& id : ids) zones_->Delete(c_, project_, id);
  Page again = zones_->Query(c_, project_, {});
  ASSERT_EQ(again.docs.size(), 256u);
  EXPECT_FALSE(ids.contains(std::string(again.docs[0].at("id").as_string())));
}

TEST_P(SafeZoneTest, TwoFirstReadsAtOnceLeaveOneSet) {
  std::vector<int64_t> codes(2, 0);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < codes.size(); ++i) {
    readers.emplace_back([&, i] { codes[i] = Refusal([&] { zones_->Query(c_, project_, {}); }).first; });
  }
  for (auto& t : readers) t.join();
  for (int64_t code : codes) EXPECT_TRUE(code == 0 || code == 120020016) << code;
  EXPECT_EQ(zones_->Query(c_, project_, Option(R"({"withCount":true})")).count, 256);
}

TEST_P(SafeZoneTest, WritesAndTheirRefusals) {
  json::object doc = Doc(R"({"name":"north","num":3})");
  zones_->Create(c_, project_, doc);
  const std::string id(doc.at("id").as_string());
  EXPECT_EQ(id.size(), 24u);
  json::object other = Doc(R"({"id":"z2","name":"south"})");
  zones_->Create(c_, project_, other);

  struct Case {
    const char* what;
    std::function<void()> call;
    int64_t code;
    const char* field;
  };
  const Case cases[] = {
      {"blank name", [&] { json::object d = Doc(R"({"name":"  "})"); zones_->Create(c_, project_, d); }, 120010002, "name"},
      {"no name", [&] { json::object d = Doc(R"({"num":1})"); zones_->Create(c_, project_, d); }, 120010002, "name"},
      {"taken name", [&] { json::object d = Doc(R"({"name":"north"})"); zones_->Create(c_, project_, d); }, 120010003, "name"},
      {"blank id", [&] { json::object d = Doc(R"({"id":"  ","name":"x"})"); zones_->Create(c_, project_, d); }, 120010004, "id"},
      {"taken id", [&] { json::object d = Doc(R"({"id":"z2","name":"x"})"); zones_->Create(c_, project_, d); }, 120010005, "id"},
      {"change to a taken name", [&] { zones_->Update(c_, project_, "z2", Doc(R"({"name":"north"})")); }, 120010003, "name"},
      {"change to a blank name", [&] { zones_->Update(c_, project_, "z2", Doc(R"({"name":" "})")); }, 120010002, "name"},
      {"change of an unknown id", [&] { zones_->Update(c_, project_, "nope", Doc(R"({"num":1})")); }, 100030002, ""},
      {"replace of an unknown id", [&] { zones_->Replace(c_, project_, "nope", Doc(R"({"name":"q"})")); }, 100030002, ""},
      {"delete of an unknown id", [&] { zones_->Delete(c_, project_, "nope"); }, 100030002, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto [code, field] = Refusal(k.call);
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(field, k.field);
  }
  EXPECT_EQ(zones_->Get(c_, project_, "nope"), json::object());
  EXPECT_FALSE(zones_->Get(c_, project_, "z2").contains("num")) << "a refused write changed nothing";

  // A change without a name runs no name check; its own name passes it.
  zones_->Update(c_, project_, id, Doc(R"({"num":7})"));
  zones_->Update(c_, project_, id, Doc(R"({"name":"north","i18nProp":{"en":"North"}})"));
  json::object read = zones_->Get(c_, project_, id);
  EXPECT_EQ(read.at("num").to_number<double>(), 7);
  EXPECT_EQ(read.at("i18nProp"), json::Parse(R"({"en":"North"})"));
  // A replace writes every column: the number it leaves out is gone.
  zones_->Replace(c_, project_, id, Doc(R"({"name":"north"})"));
  EXPECT_FALSE(zones_->Get(c_, project_, id).contains("num"));
}

INSTANTIATE_TEST_SUITE_P(Engines, SafeZoneTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace safezone::logic
