// The one repair of a write on every engine: what it repairs, what it rethrows, and that
// the write runs at most twice.
#include "lib/db/write_repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/errors/response_error.h"

namespace db::testing {
namespace {

// Runs f; a failure (of a drop of what is not there) is no concern.
void Quietly(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

class WriteRepair : public EngineTest {
 protected:
  // The link table less its "roleId" column.
  static const entity::TableDesc& NarrowLinks() {
    static const entity::TableDesc desc = [] {
      entity::TableDesc d = entity::UserRole().Table();
      std::erase_if(d.columns, [](const entity::Column& col) { return col.name == "roleId"; });
      d.indexes.clear();
      return d;
    }();
    return desc;
  }
  void InsertLink(const std::string& user_id) {
    client_->Transaction([&](SimpleClient& tx) {
      entity::Row link = entity::UserRole().NewRow();
      link.Set("userId", user_id);
      link.Set("roleId", std::string("r1"));
      std::vector<Record> rows{Record{std::move(link), &entity::UserRole().Table()}};
      tx.Create(c_, project_, entity::UserRole().TableName(), &rows);
    });
  }
  int64_t Links() { return client_->Count(c_, project_, entity::UserRole().TableName(), QueryOption{}); }
};

TEST_P(WriteRepair, RepairsOnceAndRethrowsTheRest) {
  const std::vector<const entity::Schema*> links{&entity::UserRole()};
  enum class Store { kMissing, kNarrowTable };
  struct Case {
    const char* name;
    Store store;
    std::vector<const entity::Schema*> kinds;
    RepairColumns columns;
    int runs;     // how often the write runs
    bool thrown;  // whether the caller sees the failure
  } cases[] = {
      {"missing project and table", Store::kMissing, links, RepairColumns::kNo, 2, false},
      {"unknown column widened", Store::kNarrowTable, links, RepairColumns::kYes, 2, false},
      {"unknown column left alone", Store::kNarrowTable, links, RepairColumns::kNo, 1, true},
      {"repair that misses the table", Store::kMissing, {&entity::UserDept()}, RepairColumns::kYes, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quietly([&] { client_->DropTable(project_, entity::UserRole().TableName()); });  // SQLite has no project
    Quietly([&] { client_->DropDB(project_); });
    if (c.store == Store::kNarrowTable) {
      client_->CreateDB(project_);
      client_->CreateTable(c_, project_, entity::UserRole().TableName(), NarrowLinks());
    }
    int runs = 0;
    bool thrown = false;
    try {
      WriteRepairingOnce(*client_, c_, project_, c.kinds, c.columns, [&] {
        ++runs;
        InsertLink("u1");
      });
    } catch (const errors::ResponseError&) {
      thrown = true;
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(thrown, c.thrown);
    if (!c.thrown) { EXPECT_EQ(Links(), 1); }
  }
}

TEST_P(WriteRepair, OtherFailuresPassUnchanged) {
  int runs = 0;
  EXPECT_THROW(WriteRepairingOnce(*client_, c_, project_, {&entity::UserRole()}, RepairColumns::kYes,
                                  [&] {
                                    ++runs;
                                    throw std::invalid_argument("not a store failure");
                                  }),
               std::invalid_argument);
  EXPECT_EQ(runs, 1);
  // A write that succeeds runs once and repairs nothing.
  WriteRepairingOnce(*client_, c_, project_, {&entity::UserRole()}, RepairColumns::kYes, [&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(WriteRepair);

}  // namespace
}  // namespace db::testing
