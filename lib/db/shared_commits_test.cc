// Shared commits on SQLite: the writers of one commit each in a savepoint of their own,
// a failed write rolled back alone, a failed commit failing every write of it, and a
// process killed during commits keeping every acknowledged write whole.
#include "lib/db/shared_commits.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/db/settings.h"
#include "lib/db/sql.h"
#include "lib/db/sql_error.h"
#include "lib/testing/servers.h"

namespace db::testing {
namespace {

constexpr int kWriters = 32;
// Time limits for events, with room for a loaded machine.
constexpr auto kEventLimit = std::chrono::minutes(2);

// An SQLite file with two tables; every write of the tests stores a pair: one row in
// each, under one id.
class SharedCommitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("shared-commits-");
    EngineOptions o;
    o.dialect = Dialect::kSQLite;
    settings::Sqlite3 file;
    file.path = dir_ + "/core.db";
    o.connect = DSN(file);
    o.max_open = kWriters + 8;
    o.max_idle = 4;
    o.log_level = 1;
    engine_ = Engine::Open(o);
    engine_->Pooled().Exec(Sql{"CREATE TABLE a (id text PRIMARY KEY)", {}});
    engine_->Pooled().Exec(Sql{"CREATE TABLE b (id text PRIMARY KEY)", {}});
  }
  void TearDown() override {
    engine_->Close();
    std::filesystem::remove_all(dir_);
  }

  // The group over the engine's own transactions; `begin` may wrap them.
  std::unique_ptr<SharedCommits> Group(SharedCommits::Begin begin = {}) {
    if (!begin) begin = [this] { return engine_->Begin(); };
    return std::make_unique<SharedCommits>(std::move(begin));
  }

  static void StorePair(Transaction& tx, const std::string& id) {
    tx.Exec(Sql{"INSERT INTO a (id) VALUES (?)", {id}});
    tx.Exec(Sql{"INSERT INTO b (id) VALUES (?)", {id}});
  }

  int64_t Count(const std::string& table, const std::string& id) {
    return engine_->Pooled().QueryInt(Sql{"SELECT count(*) FROM " + table + " WHERE id = ?", {id}});
  }
  int64_t Rows(const std::string& table) { return engine_->Pooled().QueryInt(Sql{"SELECT count(*) FROM " + table, {}}); }

  // Holds the first turn until every other writer waits for one, so that all of them
  // share one commit; each writer's outcome is noted by its index.
  struct Outcome {
    bool acknowledged = false;
    std::string error;
  };
  std::vector<Outcome> RunTogether(SharedCommits& group, const std::function<void(Transaction&, int)>& write) {
    std::vector<Outcome> out(kWriters);
    auto run = [&](int i, const std::function<void()>& in_turn) {
      try {
        std::unique_ptr<Transaction> tx = group.Join();
        if (in_turn) in_turn();
        write(*tx, i);
        tx->Commit();
        out[i].acknowledged = true;
      } catch (const std::exception& e) {
        out[i].error = e.what();
      }
    };
    std::vector<std::thread> threads;
    std::atomic<bool> first_in{false};
    threads.emplace_back([&] {
      run(0, [&] {
        first_in = true;
        WaitFor([&] { return group.waiting() == kWriters - 1; });
      });
    });
    WaitFor([&] { return first_in.load(); });
    for (int i = 1; i < kWriters; ++i) threads.emplace_back([&, i] { run(i, {}); });
    for (auto& t : threads) t.join();
    return out;
  }

  template <class Done>
  static void WaitFor(Done done) {
    const auto limit = std::chrono::steady_clock::now() + kEventLimit;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the event did not come";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string dir_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(SharedCommitsTest, WritersWaitingTogetherShareOneCommit) {
  auto group = Group();
  const auto out = RunTogether(*group, [&](Transaction& tx, int i) {
    const std::string id = "w" + std::to_string(i);
    StorePair(tx, id);
    // A write reads its own rows inside its transaction.
    EXPECT_EQ(tx.QueryInt(Sql{"SELECT count(*) FROM a WHERE id = ?", {id}}), 1);
  });
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_TRUE(out[i].acknowledged) << i << ": " << out[i].error;
    EXPECT_EQ(Count("a", "w" + std::to_string(i)) + Count("b", "w" + std::to_string(i)), 2) << i;
  }
  EXPECT_EQ(group->counts().commits, 1u);
  EXPECT_EQ(group->counts().writes, static_cast<uint64_t>(kWriters));
}

// The failing writers of the table: each stores its first row, then fails, among writes
// that go on around it.
TEST_F(SharedCommitsTest, AFailedWriteIsRolledBackAlone) {
  struct Case {
    const char* name;
    int failing;
  };
  for (const Case& c : {Case{"the first", 0}, Case{"one in the middle", 13}, Case{"the last to commit", kWriters - 1}}) {
    SCOPED_TRACE(c.name);
    const std::string round = c.name;
    engine_->Pooled().Exec(Sql{"DELETE FROM a", {}});
    engine_->Pooled().Exec(Sql{"DELETE FROM b", {}});
    engine_->Pooled().Exec(Sql{"INSERT INTO b (id) VALUES ('taken')", {}});
    auto group = Group();
    const auto out = RunTogether(*group, [&](Transaction& tx, int i) {
      if (i != c.failing) return StorePair(tx, "w" + std::to_string(i));
      tx.Exec(Sql{"INSERT INTO a (id) VALUES ('taken')", {}});
      tx.Exec(Sql{"INSERT INTO b (id) VALUES ('taken')", {}});  // refused: the key is taken
    });
    for (int i = 0; i < kWriters; ++i) {
      const std::string id = "w" + std::to_string(i);
      if (i == c.failing) {
        EXPECT_FALSE(out[i].acknowledged);
        EXPECT_NE(out[i].error.find("UNIQUE"), std::string::npos) << out[i].error;
        continue;
      }
      EXPECT_TRUE(out[i].acknowledged) << i << ": " << out[i].error;
      EXPECT_EQ(Count("a", id) + Count("b", id), 2) << i;
    }
    EXPECT_EQ(Count("a", "taken"), 0) << "the failed write's first row stayed";
    EXPECT_EQ(Rows("a"), kWriters - 1);
    EXPECT_EQ(group->counts().writes, static_cast<uint64_t>(kWriters - 1));
  }
}

// A transaction whose commit fails, as a full disk or an I/O error would fail it.
class CommitFails final : public Transaction {
 public:
  explicit CommitFails(std::unique_ptr<Transaction> tx) : tx_(std::move(tx)) {}
  Dialect dialect() const override { return tx_->dialect(); }
  int64_t Exec(const Sql& sql) override { return tx_->Exec(sql); }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    return tx_->Query(sql, type);
  }
  int64_t QueryInt(const Sql& sql) override { return tx_->QueryInt(sql); }
  int64_t LastInsertId() override { return tx_->LastInsertId(); }
  void Commit() override {
    tx_->Rollback();
    throw SqlError(Dialect::kSQLite, "disk I/O error", 10, "");
  }
  void Rollback() override { tx_->Rollback(); }

 private:
  std::unique_ptr<Transaction> tx_;
};

TEST_F(SharedCommitsTest, AFailedCommitFailsEveryWriteOfIt) {
  auto group = Group([this] { return std::make_unique<CommitFails>(engine_->Begin()); });
  const auto out = RunTogether(*group, [&](Transaction& tx, int i) { StorePair(tx, "w" + std::to_string(i)); });
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_FALSE(out[i].acknowledged) << i;
    EXPECT_NE(out[i].error.find("disk I/O error"), std::string::npos) << i << ": " << out[i].error;
  }
  EXPECT_EQ(Rows("a") + Rows("b"), 0);
}

// The database may end the whole transaction itself (SQLite does on a full disk): the
// writes before the failing one are gone with it and must fail too; the writer after it
// begins anew.
TEST_F(SharedCommitsTest, ATransactionTheDatabaseEndedFailsTheWritesBefore) {
  auto group = Group();
  std::vector<std::string> errors(3);
  std::atomic<bool> held{false};
  std::thread first([&] {
    try {
      auto tx = group->Join();
      StorePair(*tx, "first");
      held = true;
      WaitFor([&] { return group->waiting() == 2; });
      tx->Commit();
    } catch (const std::exception& e) {
      errors[0] = e.what();
    }
  });
  WaitFor([&] { return held.load(); });
  std::thread ending([&] {
    try {
      auto tx = group->Join();
      tx->Exec(Sql{"ROLLBACK", {}});  // the database ends the transaction under the write
      throw std::runtime_error("write failed");
    } catch (const std::exception& e) {
      errors[1] = e.what();
    }
  });
  WaitFor([&] { return group->waiting() == 1; });
  std::thread after([&] {
    try {
      auto tx = group->Join();
      StorePair(*tx, "after");
      tx->Commit();
    } catch (const std::exception& e) {
      errors[2] = e.what();
    }
  });
  first.join();
  ending.join();
  after.join();
  EXPECT_NE(errors[0], "") << "the write before was answered although its rows are gone";
  EXPECT_EQ(errors[1], "write failed");
  EXPECT_EQ(errors[2], "");
  EXPECT_EQ(Count("a", "first") + Count("b", "first"), 0);
  EXPECT_EQ(Count("a", "after") + Count("b", "after"), 2);
}

TEST_F(SharedCommitsTest, ASecondTransactionOfTheSameThreadIsRefusedAtOnce) {
  auto group = Group();
  auto tx = group->Join();
  try {
    group->Join();
    FAIL() << "a nested transaction waited for itself or joined";
  } catch (const SqlError& e) {
    EXPECT_EQ(e.number(), 5);
  }
  StorePair(*tx, "outer");
  tx->Commit();
  EXPECT_EQ(Count("a", "outer"), 1);
}

// Through the client, as the record writes reach it: each write a transaction that stores
// a pair of rows of the default project.
class SharedCommitsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("shared-commits-client-");
    settings_.db_type = "sqlite3";
    settings_.sqlite3.path = dir_ + "/core.db";
    settings_.max_open_conns = 8;  // fewer connections than writers
    settings_.max_idle_conns = 4;
    settings_.log_level = 1;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static const entity::TableDesc& Table(bool first) {
    static const entity::TableDesc a = Keyed("a"), b = Keyed("b");
    return first ? a : b;
  }
  static entity::TableDesc Keyed(const char* name) {
    entity::TableDesc d;
    d.name = name;
    d.columns = {{.name = "id", .type = entity::ColumnType::kText, .size = 64, .primary_key = true}};
    return d;
  }
  static void StorePair(Client& client, const std::string& id, const std::string& second_id) {
    client.Transaction([&](SimpleClient& tx) {
      const ctx::Context c;
      for (const bool first : {true, false}) {
        std::vector<Record> row{Record{{}, &Table(first)}};
        row[0].row.Set("id", first ? id : second_id);
        tx.Create(c, "default", first ? "a" : "b", &row);
      }
      entity::Row read;
      if (!tx.Find(c, "default", "a", Param(id), &read)) throw std::runtime_error("own row not seen");
    });
  }
  static std::set<std::string> Ids(Client& client, const char* table) {
    Holder h{{}, &Table(table[0] == 'a')};
    client.FindFilter(ctx::Context(), "default", table, QueryOption{}, &h);
    std::set<std::string> out;
    for (const auto& r : h.rows) out.insert(std::get<std::string>(r.Get("id")));
    return out;
  }

  settings::Gorm settings_;
  std::string dir_;
};

TEST_F(SharedCommitsClientTest, ParallelCreatesAreAllAcknowledgedAndStoredOneFailingAlone) {
  auto client = NewClient(settings_);
  std::vector<TableSpec> tables{{"a", &Table(true)}, {"b", &Table(false)}};
  client->CreateTables(ctx::Context(), "default", tables);
  StorePair(*client, "taken", "taken");
  constexpr int kFailing = 7;
  std::vector<std::string> errors(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      const std::string id = "w" + std::to_string(i);
      try {
        StorePair(*client, id, i == kFailing ? "taken" : id);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> expected{"taken"};
  for (int i = 0; i < kWriters; ++i) {
    if (i == kFailing) {
      EXPECT_NE(errors[i], "") << "the write with a taken key was acknowledged";
      continue;
    }
    EXPECT_EQ(errors[i], "") << i;
    expected.insert("w" + std::to_string(i));
  }
  EXPECT_EQ(Ids(*client, "a"), expected);
  EXPECT_EQ(Ids(*client, "b"), expected);
  client->Close();
}

// A child process writes pairs in many threads and reports each acknowledged id on a pipe;
// it is killed while its commits run. The file, opened again, holds every acknowledged
// pair, and of the others only whole pairs.
TEST_F(SharedCommitsClientTest, AKilledProcessKeepsEveryAcknowledgedWriteWhole) {
  {
    auto client = NewClient(settings_);
    std::vector<TableSpec> tables{{"a", &Table(true)}, {"b", &Table(false)}};
    client->CreateTables(ctx::Context(), "default", tables);
    client->Close();
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    try {
      auto client = NewClient(settings_);
      std::atomic<int> next{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
          for (;;) {
            const std::string id = "k" + std::to_string(next++);
            StorePair(*client, id, id);
            const std::string line = id + "\n";
            if (::write(pipe_fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
          }
        });
      }
      for (auto& t : threads) t.join();
    } catch (...) {
    }
    ::_exit(2);
  }
  ::close(pipe_fds[1]);
  std::set<std::string> acknowledged;
  std::string pending;
  char buffer[4096];
  bool killed = false;
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child ended and the pipe is drained
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      acknowledged.insert(pending.substr(0, end));
    }
    if (!killed && acknowledged.size() >= 400) {
      ::kill(child, SIGKILL);
      killed = true;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed) << "the child ended before it was killed, status " << status;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(pending.empty()) << "a line cut short: " << pending;

  auto client = NewClient(settings_);
  const std::set<std::string> a = Ids(*client, "a");
  const std::set<std::string> b = Ids(*client, "b");
  EXPECT_EQ(a, b) << "a write half stored";
  for (const std::string& id : acknowledged) EXPECT_TRUE(a.count(id)) << id << " was acknowledged and lost";
  client->Close();
}

}  // namespace
}  // namespace db::testing
