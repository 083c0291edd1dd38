// Writes held back and sent together (SimpleClient::Batch, Executor::ExecBatch): their
// answers in order, a refusal in the middle, savepoints inside, and on PostgreSQL the one
// round trip a transaction of held-back writes takes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/db/client_test_support.h"
#include "lib/db/engine.h"
#include "lib/db/error_class.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sql.h"
#include "lib/db/sql_error.h"
#include "lib/db/sqlite_files.h"
#include "lib/db/statement_log_test_support.h"

namespace db {
namespace {

using testing::EngineKind;

class Batches : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    client_->CreateDB(project_);
    client_->CreateTable(c_, project_, "item", type_);
  }

  Record Item(const std::string& id, const std::string& name) {
    Record r{{}, &type_};
    r.row.Set("id", id);
    r.row.Set("name", name);
    return r;
  }
  void Insert(SimpleClient& on, const std::string& id, const std::string& name) {
    std::vector<Record> rows{Item(id, name)};
    on.Create(c_, project_, "item", &rows);
  }
  using Step = std::function<void(SimpleClient&)>;
  using Wrap = std::function<void(SimpleClient&, const Step&)>;
  void KeepsRefusalToItself(const Wrap& wrap);

  // "id=name" of every row, in id order.
  std::vector<std::string> Stored() {
    Holder h{{}, &type_};
    QueryOption q;
    q.sort = {{"id", 1}};
    client_->FindMany(c_, project_, "item", q, &h);
    std::vector<std::string> out;
    for (const auto& row : h.rows) {
      out.push_back(std::get<std::string>(row.Get("id")) + "=" + std::get<std::string>(row.Get("name")));
    }
    return out;
  }

  entity::TableDesc type_ = testing::TextTable("item", {"id", "name"});
};

TEST_P(Batches, HeldBackWritesLandInOrderAndAReadSeesThem) {
  Insert(*client_, "a", "old");
  int64_t read_inside = -1;
  client_->Transaction([&](SimpleClient& tx) {
    tx.Batch([&](SimpleClient& b) {
      Insert(b, "b", "new");
      b.Update(c_, project_, "item", Param(std::string("a")), Item("a", "changed"));
      Insert(b, "c", "gone");
      b.DeleteByID(c_, project_, "item", Param(std::string("c")));
      read_inside = b.FindCount(c_, project_, "item", QueryOption{});  // sends what is held back first
      Insert(b, "d", "last");
    });
  });
  EXPECT_EQ(read_inside, 2);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a=changed", "b=new", "d=last"}));
}

// A refusal in the middle of a transaction's batch: shown at the commit, nothing of the
// transaction kept (neither before nor after it), and the connection serves again.
TEST_P(Batches, RefusalInTheMiddleRollsTheTransactionBack) {
  Insert(*client_, "a", "kept");
  bool refused = false;
  try {
    client_->Transaction([&](SimpleClient& tx) {
      tx.Batch([&](SimpleClient& b) {
        b.Update(c_, project_, "item", Param(std::string("a")), Item("a", "lost"));
        Insert(b, "a", "twin");  // the key is taken
        Insert(b, "z", "never");
      });
    });
  } catch (const errors::ResponseError& e) {
    refused = true;
    EXPECT_EQ(e.code(), 100030001) << e.what();
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a=kept"}));
  for (int i = 0; i < 10; ++i) {  // every pooled connection left clean
    client_->Transaction([&](SimpleClient& tx) { tx.Batch([&](SimpleClient& b) { Insert(b, "n" + std::to_string(i), "x"); }); });
  }
  EXPECT_EQ(Stored().size(), 11u);
}

// A savepoint inside a batch runs its writes at once: its refusal is rolled back to it
// alone and the batch goes on. `wrap` runs the refused write (Savepoint or OneStatement).
void Batches::KeepsRefusalToItself(const Wrap& wrap) {
  Insert(*client_, "a", "kept");
  bool refused = false;
  client_->Transaction([&](SimpleClient& tx) {
    tx.Batch([&](SimpleClient& b) {
      Insert(b, "b", "before");
      try {
        wrap(b, [&](SimpleClient& step) { Insert(step, "a", "twin"); });
      } catch (const errors::ResponseError&) {
        refused = true;
      }
      Insert(b, "c", "after");
    });
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a=kept", "b=before", "c=after"}));
}

TEST_P(Batches, SavepointInsideKeepsItsRefusalToItself) {
  KeepsRefusalToItself([](SimpleClient& on, const Step& write) { on.Savepoint(write); });
}

// One refused statement leaves the transaction going on with what came before and after
// it on every engine: without a savepoint where the engine undoes the statement alone,
// under one where a refusal would end the whole transaction (PostgreSQL).
TEST_P(Batches, OneStatementKeepsItsRefusalToItself) {
  KeepsRefusalToItself([](SimpleClient& on, const Step& write) { on.OneStatement(write); });
}

// Outside a transaction a batch is one of its own: a refusal keeps nothing of it.
// An insert whose key the database assigns is held back too (nobody reads the id), and
// lands with the others.
TEST_P(Batches, InsertWithAnAssignedKeyIsHeldBack) {
  entity::TableDesc numbered;
  numbered.name = "numbered";
  entity::Column id;
  id.name = "id";
  id.type = entity::ColumnType::kInt64;
  id.primary_key = true;
  id.auto_increment = true;
  entity::Column name;
  name.name = "name";
  name.type = entity::ColumnType::kText;
  numbered.columns = {id, name};
  client_->CreateTable(c_, project_, "numbered", numbered);
  std::vector<Record> rows{Record{{}, &numbered}, Record{{}, &numbered}};
  rows[0].row.Set("name", std::string("a"));
  rows[1].row.Set("name", std::string("b"));
  client_->Transaction([&](SimpleClient& tx) {
    tx.Batch([&](SimpleClient& b) {
      b.Create(c_, project_, "numbered", &rows);
      Insert(b, "after", "x");  // held back behind it, in order
    });
  });
  EXPECT_EQ(client_->Count(c_, project_, "numbered", QueryOption{}), 2);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"after=x"}));
}

TEST_P(Batches, OutsideATransactionIsOneCommit) {
  Insert(*client_, "a", "kept");
  EXPECT_THROW(client_->Batch([&](SimpleClient& b) {
    Insert(b, "b", "lost");
    Insert(b, "a", "twin");
  }),
               errors::ResponseError);
  client_->Batch([&](SimpleClient& b) { Insert(b, "c", "stored"); });
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a=kept", "c=stored"}));
}

// The executor's form: counts in order; the refused statement's error once every answer
// is read, the statements after it not run.
TEST_P(Batches, ExecutorAnswersInOrderAndStopsAtTheRefusal) {
  Insert(*client_, "a", "x");
  Insert(*client_, "b", "x");
  const std::string table = client_->QuotedTable(project_, "item");
  EngineOptions o;
  o.dialect = client_->dialect();
  o.connect = o.dialect == Dialect::kSQLite     ? SqliteProjectFile(settings_.sqlite3.path, project_)
              : o.dialect == Dialect::kPostgres ? DSN(settings_.postgres)
                                                : DSN(settings_.mysql);
  o.log_level = 1;
  const auto engine = Engine::Open(o);
  const auto tx = engine->Begin();
  const std::vector<Sql> ok{{"UPDATE " + table + " SET name = ? WHERE name = ?", {std::string("y"), std::string("x")}},
                            {"DELETE FROM " + table + " WHERE id = ?", {std::string("none")}},
                            {"DELETE FROM " + table + " WHERE id = ?", {std::string("a")}}};
  EXPECT_EQ(tx->ExecBatch(ok), (std::vector<int64_t>{2, 0, 1}));
  const std::vector<Sql> refused{{"DELETE FROM " + table + " WHERE id = ?", {std::string("b")}},
                                 {"INSERT INTO " + table + " (id, name) VALUES (?, ?)", {std::string("b"), std::string("1")}},
                                 {"INSERT INTO " + table + " (id, name) VALUES (?, ?)", {std::string("b"), std::string("2")}},
                                 {"INSERT INTO " + table + " (id, name) VALUES (?, ?)", {std::string("c"), std::string("3")}}};
  try {
    tx->ExecBatch(refused);
    ADD_FAILURE() << "the second insert of b was taken";
  } catch (const SqlError& e) {
    const std::string text = e.what();
    EXPECT_TRUE(text.find("uplicate") != std::string::npos || text.find("UNIQUE") != std::string::npos) << text;
  }
  tx->Rollback();
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a=x", "b=x"}));
}

// A transaction of held-back writes goes to PostgreSQL as one batch with its BEGIN and
// COMMIT (the SQL log tags each statement with its place in it); the other engines send
// each statement alone.
TEST_P(Batches, HeldBackTransactionIsOneRoundTripOnPostgres) {
  const testing::StatementLog log;
  settings::Gorm logged = settings_;
  logged.log_level = 4;
  const auto client = NewClient(logged);
  const std::vector<std::string> lines = log.Of(
      [&] {
        client->Transaction([&](SimpleClient& tx) {
          tx.Batch([&](SimpleClient& b) {
            Insert(b, "a", "1");
            b.Update(c_, project_, "item", Param(std::string("a")), Item("a", "2"));
          });
        });
      },
      {"INSERT", "UPDATE", "COMMIT"});
  client->Close();
  ASSERT_EQ(lines.size(), 3u);  // each statement on its own line
  for (size_t i = 0; i < lines.size(); ++i) {
    // On PostgreSQL all four (BEGIN among them) went as one batch.
    const std::string tag = "[batch " + std::to_string(i + 2) + "/4] ";
    EXPECT_EQ(lines[i].find(tag) != std::string::npos, GetParam() == EngineKind::kPostgres) << lines[i];
  }
  EXPECT_EQ(Stored(), (std::vector<std::string>{"a=2"}));
}

DB_INSTANTIATE_ON_EVERY_ENGINE(Batches);

}  // namespace
}  // namespace db
