#include "lib/db/engine.h"

#include <soci/mysql/soci-mysql.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "lib/db/native.h"
#include "lib/db/rules.h"
#include "lib/db/server_dial.h"
#include "lib/db/shared_commits.h"
#include "lib/db/sql_error.h"
#include "lib/db/values.h"
#include "lib/db/wal_keeper.h"
#include "lib/log/logger.h"

namespace db {

namespace engine_detail {

constexpr int64_t kDefaultPoolSize = 16;
constexpr auto kSlowStatement = std::chrono::milliseconds(200);
// A connection idle for longer than this is asked whether it still lives before it is
// lent again (the server may have restarted meanwhile); a busier one is not, since the
// question costs a round trip on the client-server engines.
constexpr auto kIdleCheck = std::chrono::seconds(1);

// Turns a driver failure into SqlError with the database's number or SQLSTATE.
// The MySQL and PostgreSQL error classes have no key function: their type information is
// emitted here as well and matches the backend's by name, so catching them needs nothing
// from the backends, which are opened on first use (sqlstate() forwards, postgres_library.cc).
[[noreturn]] void Rethrow(Dialect d) {
  try {
    throw;
  } catch (const SqlError&) {
    throw;
  } catch (const soci::mysql_soci_error& e) {
    throw SqlError(d, e.what(), static_cast<int>(e.err_num_), "");
  } catch (const soci::postgresql_soci_error& e) {
    throw SqlError(d, e.what(), 0, e.sqlstate());
  } catch (const soci::sqlite3_soci_error& e) {
    throw SqlError(d, e.what(), e.result(), "");
  } catch (const soci::soci_error& e) {
    throw SqlError(d, e.what(), 0, "");
  }
}

// Whether a failed statement may have lost its connection: a failure the server did not
// answer (no SQLSTATE, a connection class on PostgreSQL; a client error number on MySQL),
// not one it refused.
bool MayHaveLostConnection(const std::exception_ptr& err) {
  try {
    std::rethrow_exception(err);
  } catch (const SqlError& e) {
    return e.LostConnection();
  } catch (...) {
    return true;
  }
}

// Runs statements on one session; the SQL log follows the engine's level.
class SessionRunner {
 public:
  SessionRunner(const Rules& rules, int log_level) : rules_(rules), log_level_(log_level) {}
  Dialect dialect() const { return rules_.dialect(); }
  const Rules& rules() const { return rules_; }

  int64_t Exec(soci::session& s, native::StatementCache* cache, const Sql& sql) {
    const int64_t n = Run(sql, [&] { return rules_.driver().exec(s, Current(cache), sql); });
    if (native::IsSchemaChange(sql.text)) generation_.fetch_add(1, std::memory_order_relaxed);
    return n;
  }

  std::vector<entity::Row> Query(soci::session& s, native::StatementCache* cache, const Sql& sql,
                                 const entity::TableDesc* type) {
    return Run(sql, [&] { return rules_.driver().query(s, Current(cache), sql, type); });
  }

  bool pipelines() const { return rules_.driver().exec_batch != nullptr; }

  std::vector<int64_t> ExecBatch(soci::session& s, native::StatementCache* cache, std::span<const Sql> batch) {
    const native::Driver& driver = rules_.driver();
    if (driver.exec_batch == nullptr) {
      std::vector<int64_t> counts;
      for (const Sql& sql : batch) counts.push_back(Exec(s, cache, sql));
      return counts;
    }
    // The SQL log shows each statement on a line of its own, as if sent alone, tagged with
    // its place in the batch (one round trip); a refusal names the whole batch.
    const auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> counts;
    try {
      counts = driver.exec_batch(s, Current(cache), batch);
    } catch (...) {
      LogRefused(start, BatchName(batch));
      Rethrow(dialect());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (log_level_ >= 4) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        logger::Infof("[%.3fms] [batch %d/%d] %s", Millis(took), i + 1, batch.size(), batch[i].text);
      }
    } else if (log_level_ >= 3 && took > kSlowStatement) {
      logger::Warnf("SLOW SQL >= %dms [%.3fms] %s", kSlowStatement.count(), Millis(took), BatchName(batch));
    }
    for (const Sql& sql : batch) {
      if (native::IsSchemaChange(sql.text)) generation_.fetch_add(1, std::memory_order_relaxed);
    }
    return counts;
  }

  FlatRows QueryFlat(soci::session& s, native::StatementCache* cache, const Sql& sql, const entity::TableDesc* type) {
    return Run(sql, [&] {
      const native::Driver& driver = rules_.driver();
      if (driver.query_flat != nullptr) return driver.query_flat(s, Current(cache), sql, type);
      return Flattened(driver.query(s, Current(cache), sql, type));
    });
  }

  void Visit(soci::session& s, native::StatementCache* cache, const Sql& sql, const entity::TableDesc* type,
             RowVisitor& visitor) {
    Run(sql, [&] {
      const native::Driver& driver = rules_.driver();
      if (driver.visit != nullptr) {
        driver.visit(s, Current(cache), sql, visitor);
      } else {
        VisitRows(driver.query(s, Current(cache), sql, type), visitor);
      }
      return 0;
    });
  }

 private:
  // The connection's cache, emptied first when a schema change ran through this engine
  // since its statements were prepared.
  native::StatementCache* Current(native::StatementCache* cache) {
    if (cache == nullptr) return nullptr;
    const uint64_t now = generation_.load(std::memory_order_relaxed);
    if (cache->generation != now) {
      cache->Clear();
      cache->generation = now;
    }
    return cache;
  }

  template <class F>
  auto Run(const Sql& sql, F&& f) -> decltype(f()) {
    const auto start = std::chrono::steady_clock::now();
    try {
      auto result = f();
      const auto took = std::chrono::steady_clock::now() - start;
      if (log_level_ >= 4) {
        logger::Infof("[%.3fms] %s", Millis(took), sql.text);
      } else if (log_level_ >= 3 && took > kSlowStatement) {
        logger::Warnf("SLOW SQL >= %dms [%.3fms] %s", kSlowStatement.count(), Millis(took), sql.text);
      }
      return result;
    } catch (...) {
      LogRefused(start, sql.text);
      Rethrow(dialect());
    }
  }

  // The batch's statements as one line, in order.
  static std::string BatchName(std::span<const Sql> batch) {
    std::string text = "[batch of " + std::to_string(batch.size()) + "]";
    for (const Sql& sql : batch) text += " " + sql.text + ";";
    return text;
  }

  static double Millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }
  // The statement refused in flight. A database, table or column not made yet is what the
  // data-access retry makes before it runs the statement again, or what a read answers as
  // empty: no fault, so it logs at debug level; the caller reports what it cannot heal.
  void LogRefused(std::chrono::steady_clock::time_point start, std::string_view what) const {
    if (log_level_ < 2) return;
    bool not_made = false;
    try {
      Rethrow(dialect());
    } catch (const SqlError& e) {
      const ErrorClass kind = rules_.Classify(e);
      not_made = kind == ErrorClass::kMissingDB || kind == ErrorClass::kMissingTable ||
                 kind == ErrorClass::kUnknownColumn;
    } catch (...) {
    }
    const std::string text = ErrorText();
    const double took = Millis(std::chrono::steady_clock::now() - start);
    if (not_made) {
      logger::Debugf("%s [%.3fms] %s", text, took, what);
    } else {
      logger::Errorf("%s [%.3fms] %s", text, took, what);
    }
  }

  static std::string ErrorText() {
    try {
      throw;
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "unknown error";
    }
  }

  const Rules& rules_;
  int log_level_;
  std::atomic<uint64_t> generation_{0};  // schema changes run through this engine
};

class SociEngine;

// A connection taken from the pool for as long as the lease lives.
class Lease {
 public:
  Lease(SociEngine& engine);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  soci::session& session() { return *session_; }
  native::StatementCache* cache() { return cache_; }

  // Runs f, noting a failure that may have lost the connection, which is then checked
  // before it goes back to the pool.
  template <class F>
  auto Run(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (...) {
      if (MayHaveLostConnection(std::current_exception())) suspect_ = true;
      throw;
    }
  }

 private:
  SociEngine& engine_;
  std::size_t pos_;
  soci::session* session_;
  native::StatementCache* cache_;
  bool suspect_ = false;
};

class HeldExecutor : public Executor {
 public:
  HeldExecutor(SociEngine& engine, SessionRunner& runner) : lease_(engine), runner_(runner) {}
  Dialect dialect() const override;
  int64_t Exec(const Sql& sql) override {
    return lease_.Run([&] { return runner_.Exec(lease_.session(), lease_.cache(), sql); });
  }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    return lease_.Run([&] { return runner_.Query(lease_.session(), lease_.cache(), sql, type); });
  }
  FlatRows QueryFlat(const Sql& sql, const entity::TableDesc* type) override {
    return lease_.Run([&] { return runner_.QueryFlat(lease_.session(), lease_.cache(), sql, type); });
  }
  void Visit(const Sql& sql, const entity::TableDesc* type, RowVisitor& visitor) override {
    lease_.Run([&] {
      runner_.Visit(lease_.session(), lease_.cache(), sql, type, visitor);
      return 0;
    });
  }
  std::vector<int64_t> ExecBatch(std::span<const Sql> statements) override {
    return lease_.Run([&] { return runner_.ExecBatch(lease_.session(), lease_.cache(), statements); });
  }
  bool pipelines() const { return runner_.pipelines(); }
  int64_t QueryInt(const Sql& sql) override {
    auto rows = Query(sql, nullptr);
    if (rows.empty() || rows.front().values.empty()) return 0;
    return values::AsInt(rows.front().values.begin()->second);
  }
  int64_t LastInsertId() override;

 protected:
  Lease lease_;
  SessionRunner& runner_;
};

// On a pipelining driver the transaction holds back its BEGIN and the deferred writes,
// and sends them with the next statement, or with its COMMIT: a transaction of deferred
// writes is one round trip, and one that never sent anything rolls back without a word.
class SociTransaction : public Transaction {
 public:
  SociTransaction(SociEngine& engine, SessionRunner& runner, bool snapshot = false) : held_(engine, runner) {
    const auto& rules = runner.rules();
    Sql begin{std::string(snapshot ? rules.SnapshotBeginStatement() : rules.BeginStatement()), {}};
    if (held_.pipelines()) {
      held_back_.push_back(std::move(begin));
    } else {
      held_.Exec(begin);
      started_ = true;
    }
    open_ = true;
  }
  ~SociTransaction() override {
    if (!open_) return;
    try {
      Rollback();
    } catch (const std::exception& e) {
      logger::Errorf("rollback failed: %s", e.what());
    }
  }
  Dialect dialect() const override { return held_.dialect(); }
  int64_t Exec(const Sql& sql) override {
    if (held_back_.empty()) return held_.Exec(sql);
    held_back_.push_back(sql);
    return SendHeldBack().back();
  }
  void Defer(const Sql& sql) override {
    if (!held_.pipelines()) return (void)held_.Exec(sql);
    held_back_.push_back(sql);
  }
  std::vector<int64_t> ExecBatch(std::span<const Sql> statements) override {
    held_back_.insert(held_back_.end(), statements.begin(), statements.end());
    std::vector<int64_t> counts = SendHeldBack();
    counts.erase(counts.begin(), counts.end() - static_cast<std::ptrdiff_t>(statements.size()));
    return counts;
  }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    SendHeldBack();
    return held_.Query(sql, type);
  }
  FlatRows QueryFlat(const Sql& sql, const entity::TableDesc* type) override {
    SendHeldBack();
    return held_.QueryFlat(sql, type);
  }
  void Visit(const Sql& sql, const entity::TableDesc* type, RowVisitor& visitor) override {
    SendHeldBack();
    held_.Visit(sql, type, visitor);
  }
  int64_t QueryInt(const Sql& sql) override {
    SendHeldBack();
    return held_.QueryInt(sql);
  }
  int64_t LastInsertId() override {
    SendHeldBack();
    return held_.LastInsertId();
  }
  void Commit() override {
    open_ = false;
    try {
      if (started_ || !held_back_.empty()) Exec(Sql{"COMMIT", {}});
    } catch (...) {
      try {
        held_.Exec(Sql{"ROLLBACK", {}});
      } catch (const std::exception&) {
      }
      throw;
    }
  }
  void Rollback() override {
    open_ = false;
    held_back_.clear();
    if (started_) held_.Exec(Sql{"ROLLBACK", {}});
  }

 private:
  // Sends what is held back, answering its affected rows in order.
  std::vector<int64_t> SendHeldBack() {
    if (held_back_.empty()) return {};
    std::vector<Sql> batch = std::move(held_back_);
    held_back_.clear();
    started_ = true;  // even a refused batch may have begun the transaction
    return held_.ExecBatch(batch);
  }

  HeldExecutor held_;
  std::vector<Sql> held_back_;
  bool started_ = false;  // the BEGIN went to the server (or went at once)
  bool open_ = false;
};

class PooledExecutor : public Executor {
 public:
  PooledExecutor(SociEngine& engine, SessionRunner& runner) : engine_(engine), runner_(runner) {}
  Dialect dialect() const override;
  int64_t Exec(const Sql& sql) override {
    Lease l(engine_);
    return l.Run([&] { return runner_.Exec(l.session(), l.cache(), sql); });
  }
  std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type) override {
    Lease l(engine_);
    return l.Run([&] { return runner_.Query(l.session(), l.cache(), sql, type); });
  }
  FlatRows QueryFlat(const Sql& sql, const entity::TableDesc* type) override {
    Lease l(engine_);
    return l.Run([&] { return runner_.QueryFlat(l.session(), l.cache(), sql, type); });
  }
  void Visit(const Sql& sql, const entity::TableDesc* type, RowVisitor& visitor) override {
    Lease l(engine_);
    l.Run([&] {
      runner_.Visit(l.session(), l.cache(), sql, type, visitor);
      return 0;
    });
  }
  int64_t QueryInt(const Sql& sql) override {
    HeldExecutor h(engine_, runner_);
    return h.QueryInt(sql);
  }
  int64_t LastInsertId() override { return 0; }  // no connection outlives a statement here

 private:
  SociEngine& engine_;
  SessionRunner& runner_;
};

class SociEngine : public Engine {
 public:
  explicit SociEngine(const EngineOptions& o)
      : options_(o),
        size_(o.max_open > 0 ? static_cast<std::size_t>(o.max_open) : kDefaultPoolSize),
        pool_(size_),
        opened_(size_),
        returned_(size_),
        counted_idle_(size_, false),
        caches_(size_),
        runner_(RulesOf(o.dialect), o.log_level),
        pooled_(*this, runner_),
        dial_(o.dialect) {
    if (o.shared_commits) {
      shared_ = std::make_unique<SharedCommits>([this] { return std::make_unique<SociTransaction>(*this, runner_); });
    }
  }

  ~SociEngine() override { Close(); }

  Dialect dialect() const override { return options_.dialect; }
  Executor& Pooled() override { return pooled_; }
  std::unique_ptr<Executor> Hold() override { return std::make_unique<HeldExecutor>(*this, runner_); }
  std::unique_ptr<Transaction> Begin() override {
    try {
      if (shared_ != nullptr) return shared_->Join();
      return std::make_unique<SociTransaction>(*this, runner_);
    } catch (...) {
      Rethrow(options_.dialect);
    }
  }
  std::unique_ptr<Transaction> BeginSnapshot() override {
    try {
      return std::make_unique<SociTransaction>(*this, runner_, true);
    } catch (...) {
      Rethrow(options_.dialect);
    }
  }

  // The log keeper of an SQLite database, when the options ask for one.
  void StartWalKeeper() {
    if (options_.dialect == Dialect::kSQLite && options_.wal_checkpoint_every.count() > 0) {
      wal_keeper_ = std::make_unique<WalKeeper>(*this, options_.wal_checkpoint_every);
    }
  }

  // Closes the idle connections now; a connection in use closes when it is given back.
  void Close() override {
    if (wal_keeper_ != nullptr) wal_keeper_->Stop();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return;
      closed_ = true;
    }
    std::vector<std::size_t> taken;
    std::size_t pos = 0;
    while (taken.size() < size_ && pool_.try_lease(pos, 0)) {
      taken.push_back(pos);
      try {
        if (pool_.at(pos).is_connected()) CloseSession(pos);
      } catch (const std::exception& e) {
        logger::Errorf("gormdb db close error: %s", e.what());
      }
    }
    for (std::size_t p : taken) pool_.give_back(p);
  }

  void ReleaseIdleMemory() override {
    const auto release = runner_.rules().driver().release_memory;
    if (release != nullptr) {
      std::vector<std::size_t> taken;
      std::size_t pos = 0;
      // Only the connections no statement holds: those in use keep what they cache.
      while (taken.size() < size_ && pool_.try_lease(pos, 0)) {
        taken.push_back(pos);
        if (pool_.at(pos).get_backend() != nullptr) release(pool_.at(pos));
      }
      for (std::size_t p : taken) pool_.give_back(p);
    }
    ::malloc_trim(0);
  }

  // Takes a connection, opening it (or renewing it past its lifetime) as needed.
  std::size_t Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) throw SqlError(options_.dialect, "sql: database is closed", 0, "");
    }
    std::size_t pos = pool_.lease();
    soci::session& s = pool_.at(pos);
    try {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (counted_idle_[pos]) --idle_;
        counted_idle_[pos] = false;
      }
      // A connection open since its last statement is trusted while it was busy lately;
      // one that failed without the server's answer was closed when it came back.
      bool connected = s.get_backend() != nullptr;
      if (connected && std::chrono::steady_clock::now() - returned_[pos] > kIdleCheck) connected = s.is_connected();
      if (connected && options_.max_lifetime.count() > 0 &&
          std::chrono::steady_clock::now() - opened_[pos] > options_.max_lifetime) {
        CloseSession(pos);
        connected = false;
      }
      if (!connected) {
        // A connection the server dropped (a restart, an outage) keeps its backend, which
        // a new open refuses ("already connected"): it is closed first.
        if (s.get_backend() != nullptr) CloseSession(pos);
        const Rules& rules = runner_.rules();
        dial_.Open(s, [&] { s.open(rules.driver().backend(), options_.connect); });
        opened_[pos] = std::chrono::steady_clock::now();
        for (std::string_view init : rules.InitStatements()) s << std::string(init);
        if (auto opened = rules.driver().opened) opened(s);
        if (caches_[pos] == nullptr && rules.driver().cache != nullptr) {
          caches_[pos] = rules.driver().cache(options_.statement_cache);
        }
      }
    } catch (...) {
      pool_.give_back(pos);
      Rethrow(options_.dialect);
    }
    return pos;
  }

  // suspect: a statement on it failed in a way that may have lost the connection, which
  // is then asked (one round trip) and closed when it is gone.
  void GiveBack(std::size_t pos, bool suspect) {
    soci::session& s = pool_.at(pos);
    returned_[pos] = std::chrono::steady_clock::now();
    const bool connected = s.get_backend() != nullptr && (!suspect || s.is_connected());
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (connected && !closed_ && idle_ < options_.max_idle) {
        ++idle_;
        counted_idle_[pos] = true;
      } else if (s.get_backend() != nullptr) {
        try {
          CloseSession(pos);
        } catch (const std::exception&) {
        }
      }
    }
    pool_.give_back(pos);
  }

  soci::session& At(std::size_t pos) { return pool_.at(pos); }
  native::StatementCache* CacheAt(std::size_t pos) { return caches_[pos].get(); }
  SessionRunner& runner() { return runner_; }

  StatementStats statement_stats() const override {
    StatementStats total;
    for (const auto& c : caches_) {
      if (c == nullptr) continue;
      const StatementStats one = c->stats();
      total.prepared += one.prepared;
      total.reused += one.reused;
      total.cached += one.cached;
    }
    return total;
  }

 private:
  // A connection's statements are freed before it closes (SQLite keeps a connection with
  // live statements open).
  void CloseSession(std::size_t pos) {
    if (caches_[pos] != nullptr) caches_[pos]->Clear();
    pool_.at(pos).close();
  }

  EngineOptions options_;
  std::size_t size_;
  soci::connection_pool pool_;
  std::vector<std::chrono::steady_clock::time_point> opened_;
  std::vector<std::chrono::steady_clock::time_point> returned_;  // when each place was last given back
  // Whether the connection at each place was counted in idle_ when it was given back (it
  // may have been dropped by the server since, so its state cannot tell).
  std::vector<bool> counted_idle_;
  // Per pooled connection, made with its first open and kept (with its counts) across reopens.
  std::vector<std::unique_ptr<native::StatementCache>> caches_;
  std::mutex mu_;
  int64_t idle_ = 0;
  bool closed_ = false;
  SessionRunner runner_;
  PooledExecutor pooled_;
  ServerDial dial_;
  std::unique_ptr<WalKeeper> wal_keeper_;
  std::unique_ptr<SharedCommits> shared_;
};

Lease::Lease(SociEngine& engine)
    : engine_(engine), pos_(engine.Acquire()), session_(&engine.At(pos_)), cache_(engine.CacheAt(pos_)) {}
Lease::~Lease() { engine_.GiveBack(pos_, suspect_); }

Dialect HeldExecutor::dialect() const { return runner_.dialect(); }

int64_t HeldExecutor::LastInsertId() { return QueryInt(runner_.rules().LastInsertIdSql()); }
Dialect PooledExecutor::dialect() const { return runner_.dialect(); }

}  // namespace engine_detail

FlatRows Executor::QueryFlat(const Sql& sql, const entity::TableDesc* type) { return Flattened(Query(sql, type)); }

void Executor::Visit(const Sql& sql, const entity::TableDesc* type, RowVisitor& visitor) {
  VisitRows(Query(sql, type), visitor);
}

std::vector<int64_t> Executor::ExecBatch(std::span<const Sql> statements) {
  std::vector<int64_t> counts;
  counts.reserve(statements.size());
  for (const Sql& sql : statements) counts.push_back(Exec(sql));
  return counts;
}

std::string DriverText(const std::string& text, Dialect d) { return RulesOf(d).DriverText(text); }

std::shared_ptr<Engine> Engine::Open(const EngineOptions& options) {
  auto engine = std::make_shared<engine_detail::SociEngine>(options);
  engine->Pooled().QueryInt(Sql{"SELECT 1", {}});
  engine->StartWalKeeper();
  return engine;
}

}  // namespace db
