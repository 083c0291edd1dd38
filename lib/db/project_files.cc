/*
 * Serves one Client interface from many SQLite files, one per project. ProjectFiles turns a
 * project name into the ClientImpl of its file and forwards the call there; "default" is opened at
 * construction, the others on demand and kept in a bounded map under a mutex. A project without a
 * file gets a client on AbsentEngine, whose statements fail, unless the call is one that may make
 * the file. Transactions run through FileTransaction, which binds to one project's file at its
 * first statement. Shared pointers keep a file's client alive for calls and transactions that
 * outlast its place in the map.
 */
#include "lib/db/project_files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/db/client_impl.h"
#include "lib/db/error_class.h"
#include "lib/db/sql_error.h"
#include "lib/db/sqlite_files.h"
#include "lib/naming/store_names.h"
#include "lib/errors/errors.h"
#include "lib/util/project_id.h"

namespace db::detail {

namespace {

// This project lives in the configured file itself, so it bypasses the ID check, the map of open
// files and the eviction.
constexpr std::string_view kDefaultProject = "default";

// The extension comes with its dot: "data.sqlite" gives ".sqlite", and a bare "data" falls back to
// ".db". Projects() relies on it to recognise the files beside the configured one.
std::string FileExtension(const std::filesystem::path& configured) {
  std::string ext = configured.extension().string();
  return ext.empty() ? ".db" : ext;
}

// A project without a file: every statement fails as a missing database does, so that the
// healing reads answer empty and the write wrappers make the project and run once more.
class AbsentEngine final : public Engine, public Executor {
 public:
  explicit AbsentEngine(std::string_view project) : message_("unknown database " + std::string(project)) {}

  Dialect dialect() const override { return Dialect::kSQLite; }
  Executor& Pooled() override { return *this; }
  // The caller owns what Hold returns, so it gets a copy; the message is the whole state, and the
  // copy fails in the same way. Pooled lends this object itself and is good only while the engine
  // lives.
  std::unique_ptr<Executor> Hold() override { return std::make_unique<AbsentEngine>(*this); }
  std::unique_ptr<Transaction> Begin() override { Fail(); }
  std::unique_ptr<Transaction> BeginSnapshot() override { Fail(); }
  void Close() override {}
  StatementStats statement_stats() const override { return {}; }

  int64_t Exec(const Sql&) override { Fail(); }
  std::vector<entity::Row> Query(const Sql&, const entity::TableDesc*) override { Fail(); }
  int64_t QueryInt(const Sql&) override { Fail(); }
  int64_t LastInsertId() override { Fail(); }

 private:
  // The code is 0 and the last argument empty, so the message is the one part that tells a missing
  // project from another failure.
  [[noreturn]] void Fail() const { throw SqlError(Dialect::kSQLite, message_, 0, ""); }
  std::string message_;
};

// Declared ahead because FileTransaction keeps a reference to it. The FileTransaction members that
// call into ProjectFiles are defined after that class for the same reason.
class ProjectFiles;

// A transaction of ProjectFiles: it begins on the file of the first project a statement
// names, and holds that project's tables only.
class FileTransaction final : public SimpleClient {
 public:
  // A snapshot reads the first project's file as of its first read, and writes nothing.
  explicit FileTransaction(ProjectFiles& files, bool snapshot = false) : files_(files), snapshot_(snapshot) {}

  // A transaction that ran no statement, or met only projects without a file, has no tx_ and
  // nothing to commit.
  void Commit() {
    if (tx_) AsDatabaseError([&] { tx_->Commit(); });
  }

  Dialect dialect() const override { return Dialect::kSQLite; }
  // Both work on the project files rather than through On, so they neither bind the transaction to
  // a project nor belong to it.
  void CreateDB(std::string_view db_name) override;
  void DropDB(std::string_view db_name) override;
  void CreateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                   const entity::TableDesc& type) override {
    // A migration may be the first thing a project sees, so it may make the file. The flag counts
    // only while the transaction is unbound; later statements run on the file already chosen.
    On(db_name, true).CreateTable(c, db_name, table, type);
  }
  void UpdateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                   const entity::TableDesc& type) override {
    On(db_name, true).UpdateTable(c, db_name, table, type);
  }
  void DropTable(std::string_view db_name, std::string_view table) override { On(db_name).DropTable(db_name, table); }
  void DropColumn(std::string_view db_name, std::string_view table, std::string_view field) override {
    On(db_name).DropColumn(db_name, table, field);
  }
  int64_t CountUnconvertible(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                             const entity::Column& to) override {
    return On(db_name).CountUnconvertible(db_name, table, stored, to);
  }
  void ChangeColumnKind(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                        const entity::Column& to) override {
    On(db_name).ChangeColumnKind(db_name, table, stored, to);
  }
  // The project is passed twice in these forwards: On uses it to choose or verify the file, and
  // the inner client takes it as its own argument. A read that comes first begins the transaction
  // just as a write does, so what follows shares it.
  bool Find(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
            entity::Row* out, const entity::TableDesc* type) override {
    return On(project).Find(c, project, table, id, out, type);
  }
  int64_t FindCount(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption filter,
                    const entity::TableDesc* type) override {
    return On(project).FindCount(c, project, table, std::move(filter), type);
  }
  int64_t FindMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                   Holder* holder) override {
    return On(project).FindMany(c, project, table, std::move(query), holder);
  }
  void FindManyVisit(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     const entity::TableDesc* type, RowVisitor& visitor) override {
    On(project).FindManyVisit(c, project, table, std::move(query), type, visitor);
  }
  int64_t Create(const ctx::Context& c, std::string_view project, std::string_view table,
                 std::vector<Record>* records) override {
    return On(project).Create(c, project, table, records);
  }
  void DeleteByID(const ctx::Context& c, std::string_view project, std::string_view table,
                  const Param& id) override {
    On(project).DeleteByID(c, project, table, id);
  }
  int64_t DeleteFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                       QueryOption query) override {
    return On(project).DeleteFilter(c, project, table, std::move(query));
  }
  int64_t CopyFilter(const ctx::Context& c, std::string_view project, std::string_view from, std::string_view to,
                     const entity::TableDesc& type, QueryOption query) override {
    return On(project).CopyFilter(c, project, from, to, type, std::move(query));
  }
  int64_t Update(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                 const Record& item) override {
    return On(project).Update(c, project, table, id, item);
  }
  int64_t UpdateOne(const ctx::Context& c, std::string_view project, std::string_view table,
                    const Record& item) override {
    return On(project).UpdateOne(c, project, table, item);
  }
  int64_t UpdateMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     const Record& item) override {
    return On(project).UpdateMany(c, project, table, std::move(query), item);
  }
  int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                  const Record& item) override {
    return On(project).Replace(c, project, table, id, item);
  }
  int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                     const Record& item) override {
    return On(project).ReplaceOne(c, project, table, item);
  }
  int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const Record& item) override {
    return On(project).ReplaceMany(c, project, table, std::move(query), item);
  }
  int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table,
                  const std::vector<Record>& items) override {
    return On(project).Replace(c, project, table, items);
  }
  int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                     const std::vector<Record>& items) override {
    return On(project).ReplaceOne(c, project, table, items);
  }
  int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const std::vector<Record>& items) override {
    return On(project).ReplaceMany(c, project, table, std::move(query), items);
  }
  void UpdateRows(const ctx::Context& c, std::string_view project, std::string_view table,
                  const KeyedRows& rows) override {
    On(project).UpdateRows(c, project, table, rows);
  }
  void Savepoint(const std::function<void(SimpleClient&)>& fc) override;

 private:
  // The transaction on the project's file, begun with the first statement; a project
  // without a file answers as a missing database until CreateDB (or a migration) makes it.
  SimpleClient& On(std::string_view project, bool create = false);
  // Ends what began inside a savepoint that failed before anything else was written.
  void Abandon() {
    // The inner client points at the transaction, so it goes before the transaction is rolled back
    // and dropped.
    inner_.reset();
    if (tx_) {
      // Abandon runs while Savepoint is handling the exception of its callback; a failing rollback
      // must not replace that one.
      try {
        tx_->Rollback();
      } catch (const std::exception&) {
      }
    }
    tx_.reset();
    // With inner_ gone and the name cleared the object is unbound again, and the next statement
    // may begin on another project's file.
    project_.clear();
  }

  ProjectFiles& files_;
  const bool snapshot_;
  // Empty until the transaction has begun; On compares later statements with it.
  std::string project_;
  std::shared_ptr<ClientImpl> file_;  // keeps the file's engine open while the transaction lives
  // Members are destroyed in reverse order of declaration: inner_ first, then the transaction it
  // points to, then file_, whose engine began that transaction. Moving these lines would leave one
  // of them using something already gone.
  std::unique_ptr<db::Transaction> tx_;
  std::unique_ptr<ClientImpl> inner_;
  // Owns the failing client that On returned a reference to, so the reference holds until another
  // statement on a project without a file replaces it.
  std::shared_ptr<ClientImpl> absent_;
};

// Calls from several threads meet here. The mutex covers finding, opening and removing files,
// while the statements run after it is released, on a shared pointer that For handed out. A long
// query on one project therefore does not block another. The options, the configured path and the
// default client are set in the constructor and not replaced later, so they are read without the
// lock.
class ProjectFiles final : public Client {
 public:
  ProjectFiles(EngineOptions options, std::string configured, std::string (*connect)(const std::string&),
               int64_t query_max_length)
      : options_(std::move(options)),
        configured_(std::move(configured)),
        connect_(connect),
        query_max_length_(query_max_length) {
    // A copy gets the connect string, so options_ stays a template for the files opened later.
    EngineOptions o = options_;
    o.connect = connect_(configured_);
    default_ = std::make_shared<ClientImpl>(Engine::Open(o), query_max_length_);
  }

  int64_t query_max_length() const { return query_max_length_; }

  // The client of the project's file, opened (and with `create` made) as needed; without
  // `create`, a project without a file gets a client whose statements fail as a missing
  // database does, and *absent (where given) is set.
  std::shared_ptr<ClientImpl> For(std::string_view project, bool create, bool* absent = nullptr) {
    // Returned before the lock and before the closed check: after Close it is the default client
    // itself that answers for being closed.
    if (project == kDefaultProject) return default_;
    // The ID becomes part of a file name, so it is checked before a path is built from it.
    util::project::CheckID(project);
    // Held through the existence check and the opening, so two threads asking for the same
    // unopened project end up with one client. The price is that opening one file holds up lookups
    // of the others.
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) ThrowClosed();
    const std::string key(project);
    if (auto it = open_.find(key); it != open_.end()) {
      // Each hit renews the entry's place in the eviction order.
      it->second.used = ++tick_;
      return it->second.client;
    }
    const std::string path = SqliteProjectFile(configured_, project);
    std::error_code ec;
    // This overload reports a failed check as false instead of throwing, so a path that cannot be
    // examined counts as a project without a file.
    if (!create && !std::filesystem::exists(path, ec)) {
      if (absent != nullptr) *absent = true;
      // Not stored in open_, so the next call looks at the disk again and finds the file once
      // something has made it.
      return std::make_shared<ClientImpl>(std::make_shared<AbsentEngine>(project), query_max_length_);
    }
    EngineOptions o = options_;
    o.connect = connect_(path);
    auto client = std::make_shared<ClientImpl>(AsDatabaseError([&] { return Engine::Open(o); }), query_max_length_);
    // Eviction comes after the open, so a file that fails to open pushes nothing out, and before
    // the insert, so the map stays within the bound: at a bound of 3 with 3 files open, one leaves
    // and the new one makes 3 again.
    if (open_.size() >= kMaxOpenProjectFiles) EvictOldest();
    open_.emplace(key, Open{client, ++tick_});
    return client;
  }

  Dialect dialect() const override { return Dialect::kSQLite; }

  // Opening with the create flag is the whole of it; a project that is already open only has its
  // use renewed.
  void CreateDB(std::string_view db_name) override { For(db_name, true); }
  // The file of a project other than "default" is removed with its log.
  void DropDB(std::string_view db_name) override {
    // Its file is the configured one, which stays in use for as long as this client does.
    if (db_name == kDefaultProject) return;
    util::project::CheckID(db_name);
    std::shared_ptr<ClientImpl> open;
    {
      // Only the removal from the map needs the lock. Closing and deleting happen after it is
      // released, so the other projects are not held up meanwhile.
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = open_.find(std::string(db_name)); it != open_.end()) {
        open = std::move(it->second.client);
        open_.erase(it);
      }
    }
    // Closed before the files go, so that its engine does not keep connections to a deleted file.
    if (open) open->Close();
    const std::string path = SqliteProjectFile(configured_, db_name);
    std::error_code ec;
    // The suffixes name the database, its write-ahead log and the log's shared-memory index. The
    // log must not stay to be found beside a new file made under the same name. Errors land in ec
    // and are not looked at, since the two companions often do not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
  }
  void CreateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                   const entity::TableDesc& type) override {
    // The flag lets a migration make the project's file, so no CreateDB is needed before it.
    For(db_name, true)->CreateTable(c, db_name, table, type);
  }
  void UpdateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                   const entity::TableDesc& type) override {
    For(db_name, true)->UpdateTable(c, db_name, table, type);
  }
  // A project without a file has no table to drop.
  void DropTable(std::string_view db_name, std::string_view table) override {
    bool absent = false;
    std::shared_ptr<ClientImpl> file = For(db_name, false, &absent);
    if (!absent) file->DropTable(db_name, table);
  }
  // Unlike DropTable this does not ask whether the file is absent: the missing-database failure
  // comes from the client that For returns.
  void DropColumn(std::string_view db_name, std::string_view table, std::string_view field) override {
    For(db_name, false)->DropColumn(db_name, table, field);
  }
  int64_t CountUnconvertible(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                             const entity::Column& to) override {
    return For(db_name, false)->CountUnconvertible(db_name, table, stored, to);
  }
  void ChangeColumnKind(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                        const entity::Column& to) override {
    For(db_name, false)->ChangeColumnKind(db_name, table, stored, to);
  }

  // From here to CountWhere the forwards pass false, so a read or write on a mistyped project
  // leaves no empty file behind. The pointer For returns is a temporary that lasts until the whole
  // expression ends, which keeps the client alive during the call even if another thread evicts
  // the file.
  bool Find(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
            entity::Row* out, const entity::TableDesc* type) override {
    return For(project, false)->Find(c, project, table, id, out, type);
  }
  int64_t FindCount(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption filter,
                    const entity::TableDesc* type) override {
    return For(project, false)->FindCount(c, project, table, std::move(filter), type);
  }
  int64_t FindMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                   Holder* holder) override {
    return For(project, false)->FindMany(c, project, table, std::move(query), holder);
  }
  void FindManyVisit(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     const entity::TableDesc* type, RowVisitor& visitor) override {
    For(project, false)->FindManyVisit(c, project, table, std::move(query), type, visitor);
  }
  // Creates rows, not the project: it fails on a project without a file, where Save would make
  // one.
  int64_t Create(const ctx::Context& c, std::string_view project, std::string_view table,
                 std::vector<Record>* records) override {
    return For(project, false)->Create(c, project, table, records);
  }
  void DeleteByID(const ctx::Context& c, std::string_view project, std::string_view table,
                  const Param& id) override {
    For(project, false)->DeleteByID(c, project, table, id);
  }
  int64_t DeleteFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                       QueryOption query) override {
    return For(project, false)->DeleteFilter(c, project, table, std::move(query));
  }
  int64_t CopyFilter(const ctx::Context& c, std::string_view project, std::string_view from, std::string_view to,
                     const entity::TableDesc& type, QueryOption query) override {
    return For(project, false)->CopyFilter(c, project, from, to, type, std::move(query));
  }
  int64_t Update(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                 const Record& item) override {
    return For(project, false)->Update(c, project, table, id, item);
  }
  void UpdateRows(const ctx::Context& c, std::string_view project, std::string_view table,
                  const KeyedRows& rows) override {
    For(project, false)->UpdateRows(c, project, table, rows);
  }
  int64_t UpdateOne(const ctx::Context& c, std::string_view project, std::string_view table,
                    const Record& item) override {
    return For(project, false)->UpdateOne(c, project, table, item);
  }
  int64_t UpdateMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     const Record& item) override {
    return For(project, false)->UpdateMany(c, project, table, std::move(query), item);
  }
  int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                  const Record& item) override {
    return For(project, false)->Replace(c, project, table, id, item);
  }
  int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                     const Record& item) override {
    return For(project, false)->ReplaceOne(c, project, table, item);
  }
  int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const Record& item) override {
    return For(project, false)->ReplaceMany(c, project, table, std::move(query), item);
  }
  int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table,
                  const std::vector<Record>& items) override {
    return For(project, false)->Replace(c, project, table, items);
  }
  int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                     const std::vector<Record>& items) override {
    return For(project, false)->ReplaceOne(c, project, table, items);
  }
  int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                      const std::vector<Record>& items) override {
    return For(project, false)->ReplaceMany(c, project, table, std::move(query), items);
  }
  // Outside a transaction a savepoint is the statements themselves.
  void Savepoint(const std::function<void(SimpleClient&)>& fc) override { fc(*this); }

  bool FindByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                entity::Row* out, const entity::TableDesc* type) override {
    return For(project, false)->FindByID(c, project, table, id, out, type);
  }
  int64_t Count(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption filter,
                const entity::TableDesc* type) override {
    return For(project, false)->Count(c, project, table, std::move(filter), type);
  }
  int64_t FindFilter(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                     Holder* holder) override {
    return For(project, false)->FindFilter(c, project, table, std::move(query), holder);
  }
  int64_t FindFilterFlat(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                         const entity::TableDesc* type, FlatRows* out) override {
    return For(project, false)->FindFilterFlat(c, project, table, std::move(query), type, out);
  }
  int64_t FindFilterTable(const ctx::Context& c, std::string_view project, std::string_view table,
                          QueryOption query, Holder* holder,
                          const util::timeword::ColumnFormats& columns) override {
    return For(project, false)->FindFilterTable(c, project, table, std::move(query), holder, columns);
  }
  int64_t FindManyWithType(const ctx::Context& c, std::string_view project, std::string_view table,
                           QueryOption query, const entity::TableDesc& type, Holder* holder) override {
    return For(project, false)->FindManyWithType(c, project, table, std::move(query), type, holder);
  }
  int64_t FindFilterAnd(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                        Holder* holder, const Sql& also) override {
    return For(project, false)->FindFilterAnd(c, project, table, std::move(query), holder, also);
  }
  void FindWhere(const ctx::Context& c, std::string_view project, std::string_view table, Holder* holder,
                 const Sql& condition) override {
    For(project, false)->FindWhere(c, project, table, holder, condition);
  }
  int64_t CountWhere(const ctx::Context& c, std::string_view project, std::string_view table,
                     const Sql& condition) override {
    return For(project, false)->CountWhere(c, project, table, condition);
  }

  // Save makes the project as it makes its table; the other writes answer as they do for
  // a missing database.
  int64_t Save(const ctx::Context& c, std::string_view project, std::string_view table,
               std::vector<Record>* records) override {
    return For(project, true)->Save(c, project, table, records);
  }
  int64_t UpdateByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                     const Record& item) override {
    return For(project, false)->UpdateByID(c, project, table, id, item);
  }
  int64_t UpdateModel(const ctx::Context& c, std::string_view project, std::string_view table,
                      const Record& item) override {
    return For(project, false)->UpdateModel(c, project, table, item);
  }
  int64_t UpdateFilter(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                       const Record& item) override {
    return For(project, false)->UpdateFilter(c, project, table, std::move(query), item);
  }
  int64_t ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                      const Record& item) override {
    return For(project, false)->ReplaceByID(c, project, table, id, item);
  }
  int64_t ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                       const Record& item) override {
    return For(project, false)->ReplaceModel(c, project, table, item);
  }
  int64_t ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                        const Record& item) override {
    return For(project, false)->ReplaceFilter(c, project, table, std::move(query), item);
  }
  int64_t ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table,
                      const std::vector<Record>& items) override {
    return For(project, false)->ReplaceByID(c, project, table, items);
  }
  int64_t ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                       const std::vector<Record>& items) override {
    return For(project, false)->ReplaceModel(c, project, table, items);
  }
  int64_t ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption query,
                        const std::vector<Record>& items) override {
    return For(project, false)->ReplaceFilter(c, project, table, std::move(query), items);
  }

  // The file is opened, or made, before the error is examined, because the repair runs on the
  // file's own client and an AbsentEngine could create nothing.
  std::exception_ptr CheckErrAndCreate(const ctx::Context& c, std::string_view db_name, std::string_view table,
                                       const entity::TableDesc& type, std::exception_ptr err) override {
    return For(db_name, true)->CheckErrAndCreate(c, db_name, table, type, std::move(err));
  }
  // An error that CheckDBErr does not accept is passed over here and not thrown again.
  void CreateDBOnErr(std::string_view db_name, std::exception_ptr err) override {
    if (CheckDBErr(err)) CreateDB(db_name);
  }
  void CreateTables(const ctx::Context& c, std::string_view db_name, std::span<const TableSpec> tables) override {
    For(db_name, true)->CreateTables(c, db_name, tables);
  }

  // The projects whose file holds the table: "default" and those of the files beside it.
  std::vector<std::string> ProjectsHolding(std::string_view table) override {
    std::vector<std::string> out;
    for (const std::string& project : Projects()) {
      // Only whether the file's own answer is empty matters; the name reported is the one taken
      // from the file name. The scan opens files through the same map as other calls, so with many
      // projects it pushes out files that were open before.
      if (!For(project, false)->ProjectsHolding(table).empty()) out.push_back(project);
    }
    // A directory is listed in no fixed order, so sorting makes the answer repeatable; "default"
    // takes its alphabetical place too.
    std::sort(out.begin(), out.end());
    return out;
  }

  void Transaction(const std::function<void(SimpleClient&)>& fc) override {
    {
      // Checked here because FileTransaction begins nothing until its first statement, and an
      // empty transaction on a closed client would otherwise succeed. The block ends the lock
      // before fc runs: its statements reach For, which takes the same non-recursive mutex and
      // would deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) ThrowClosed();
    }
    FileTransaction tx(*this);
    fc(tx);  // a throw leaves the transaction to roll back as it is dropped
    tx.Commit();
  }

  void ReadSnapshot(const std::function<void(SimpleClient&)>& fc) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) ThrowClosed();
    }
    // The flag makes the first statement begin with BeginSnapshot instead of Begin; the binding to
    // one project is the same.
    FileTransaction tx(*this, true);
    fc(tx);  // nothing was written: a throw or the commit only ends the snapshot
    tx.Commit();
  }

  // A project without a file has no table to widen.
  void WidenExistingTable(std::string_view db_name, std::string_view table, const entity::TableDesc& type) override {
    bool absent = false;
    std::shared_ptr<ClientImpl> file = For(db_name, false, &absent);
    if (!absent) file->WidenExistingTable(db_name, table, type);
  }

  std::vector<std::string> TableNames(std::string_view db_name) override {
    bool absent = false;
    std::shared_ptr<ClientImpl> file = For(db_name, false, &absent);
    // A project without a file has no tables, which is an empty answer and not an error.
    if (absent) return {};
    return file->TableNames(db_name);
  }

  void Close() override {
    std::unordered_map<std::string, Open> open;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set under the same lock that empties the map, so no later For can open a file that nobody
      // would close. The clients themselves are closed outside the lock, and a second Close finds
      // the map empty.
      closed_ = true;
      open.swap(open_);
    }
    for (auto& [project, entry] : open) entry.client->Close();
    default_->Close();
  }

 private:
  // An entry is one owner among several: running calls and transactions hold the same client.
  struct Open {
    std::shared_ptr<ClientImpl> client;
    // The value of tick_ when For last returned this client; the smallest in the map is evicted
    // first.
    uint64_t used = 0;
  };

  [[noreturn]] static void ThrowClosed() {
    throw DatabaseError(std::make_exception_ptr(SqlError(Dialect::kSQLite, "sql: database is closed", 0, "")));
  }

  // The least recently used file closes once the calls still running on it end.
  void EvictOldest() {
    // The caller holds mu_. With uses of 4, 7 and 9 the entry at 4 goes; an empty map yields
    // end(), which is left alone.
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    // Erasing drops just the map's reference and calls no Close, which would break statements
    // still running. If the project is asked for again meanwhile, it gets a second client on the
    // same file.
    if (oldest != open_.end()) open_.erase(oldest);
  }

  // "default", then the projects of the files beside the configured one.
  std::vector<std::string> Projects() const {
    std::vector<std::string> out{std::string(kDefaultProject)};
    const std::filesystem::path configured(configured_);
    // For a configured "data.db" the prefix is "data." and the extension ".db", so a project
    // "shop" is looked for as "data.shop.db".
    const std::string prefix = configured.stem().string() + ".";
    const std::string ext = FileExtension(configured);
    std::filesystem::path folder = configured.parent_path();
    if (folder.empty()) folder = ".";
    // A folder that cannot be opened yields no entries instead of an exception, and the answer is
    // then "default" alone.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // The length test keeps prefix and extension from sharing a dot: "data.db" has 7 characters,
      // not more than 5 + 3, and is skipped, while "data.shop.db" has 12 and leaves the 4 of
      // "shop". A log such as "data.shop.db-wal" fails on its ending.
      if (name.size() <= prefix.size() + ext.size() || !name.starts_with(prefix) || !name.ends_with(ext)) continue;
      const std::string project = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
      // Other files may happen to fit the pattern. A name counts only if it is a usable ID and
      // maps back to this very path, so that For opens the file that was listed; "default" is
      // already in the list.
      if (project != kDefaultProject && util::project::IsSafeID(project) &&
          SqliteProjectFile(configured_, project) == entry.path().string()) {
        out.push_back(project);
      }
    }
    return out;
  }

  EngineOptions options_;
  std::string configured_;
  // Turns a file's path into the connect string of its engine.
  std::string (*connect_)(const std::string&);
  int64_t query_max_length_;
  std::shared_ptr<ClientImpl> default_;
  // Guards open_, tick_ and closed_.
  std::mutex mu_;
  std::unordered_map<std::string, Open> open_;
  // A counter instead of a clock: it goes up on each hit and each insert under mu_, so no two
  // entries have equal values and the oldest is unambiguous.
  uint64_t tick_ = 0;
  bool closed_ = false;
};

SimpleClient& FileTransaction::On(std::string_view project, bool create) {
  if (inner_) {
    // The transaction belongs to one SQLite file, so a statement for another project could not be
    // committed or rolled back with it. It is refused instead of being run outside the
    // transaction.
    if (project != project_) {
      throw errors::New("a transaction holds the tables of one project: " + project_ + ", not " + std::string(project));
    }
    return *inner_;
  }
  bool absent = false;
  std::shared_ptr<ClientImpl> file = files_.For(project, create, &absent);
  // The transaction stays unbound here. After a failed statement on a missing project, CreateDB
  // can make the file and the next statement then begins on it; a statement on a different project
  // is equally possible.
  if (absent) {  // nothing to begin a transaction on
    absent_ = std::move(file);
    return *absent_;
  }
  file_ = std::move(file);
  // A transaction that cannot begin (the store away or closed) fails as a whole, as it does
  // where it begins before its first statement: never as a statement the database refused.
  try {
    tx_ = snapshot_ ? file_->engine()->BeginSnapshot() : file_->engine()->Begin();
  } catch (...) {
    throw errors::New("the transaction did not begin: " + errors::Text(std::current_exception()));
  }
  // Shares the file's engine but is given the transaction as a raw pointer, so it must not outlive
  // tx_. It is set only after the begin succeeded: a failed begin leaves the object unbound.
  inner_ = std::make_unique<ClientImpl>(file_->engine(), files_.query_max_length(), tx_.get());
  project_ = std::string(project);
  return *inner_;
}

// These take effect on the files at once, and rolling the transaction back does not undo them.
void FileTransaction::CreateDB(std::string_view db_name) { files_.CreateDB(db_name); }
void FileTransaction::DropDB(std::string_view db_name) { files_.DropDB(db_name); }

void FileTransaction::Savepoint(const std::function<void(SimpleClient&)>& fc) {
  if (inner_) {
    // The callback gets this object and not the inner client it is offered, so statements inside
    // the savepoint still pass the one-project check in On.
    inner_->Savepoint([&](SimpleClient&) { fc(*this); });
    return;
  }
  // Nothing written yet: the savepoint's rollback is the rollback of what fc began.
  try {
    // If fc returns, the transaction it began stays open and carries on after the savepoint;
    // Abandon runs only on a throw. The exception then goes on to the caller, who may catch it and
    // continue with a transaction that has not begun.
    fc(*this);
  } catch (...) {
    Abandon();
    throw;
  }
}

}  // namespace

// The configured file's engine is opened during this call, so a failure there reaches the caller
// at once. The connect pointer is kept and called again for each project file opened later.
std::shared_ptr<Client> NewProjectFilesClient(EngineOptions options, std::string configured_path,
                                              std::string (*connect)(const std::string& path),
                                              int64_t query_max_length) {
  return std::make_shared<ProjectFiles>(std::move(options), std::move(configured_path), connect, query_max_length);
}

}  // namespace db::detail

namespace db {

// Opening, dropping and listing projects all take the path from here, so the three agree on which
// file belongs to a project.
std::string SqliteProjectFile(std::string_view configured, std::string_view project) {
  return naming::SqliteFile(configured, project);
}

}  // namespace db
